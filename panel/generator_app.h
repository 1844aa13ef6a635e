// The application object: runs the generator panel as a modal dialog and ends when it closes.
#pragma once

#include "framework.h"

class CGeneratorApp : public CWinApp {
public:
    CGeneratorApp();
    ~CGeneratorApp() override;

protected:
    const MessageMap* GetMessageMap() const override;

public:
    BOOL InitInstance() override;

private:
    static const MessageMapEntry messageEntries[];
    static const MessageMap messageMap;
};

extern CGeneratorApp theApp;
