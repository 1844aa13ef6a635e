// The application object and the framework's free functions.
//
// A program defines exactly one global object of a class derived from CWinApp. The entry point
// gives it the instance handle and the application title (the executable's file name without
// directory and extension), then calls InitInstance; the program lives inside that call (a
// modal dialog), and the process ends when it returns.
#pragma once

#include "framework_ids.h"
#include "message_map.h"
#include "wnd.h"

#include <windows.h>

#include <initializer_list>
#include <string>

// The standard help command.
#define ID_HELP 0xE146

class CWinApp : public CCmdTarget {
public:
    CWinApp();
    ~CWinApp() override;

    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    // The program's start-up; it returns FALSE to end the application, which has no message
    // loop of its own.
    virtual BOOL InitInstance();

    // ID_HELP. The program ships no help file, so there is nothing to open.
    void OnHelp();

    CWnd* m_pMainWnd = nullptr;
    LPCWSTR m_pszAppName = nullptr;
    HINSTANCE m_hInstance = nullptr;

    // Start-up done by the entry point before InitInstance.
    void SetCurrentHandles(HINSTANCE hInstance);

protected:
    const MessageMap* GetMessageMap() const override;
    static const MessageMap messageMap;

private:
    std::wstring m_title;
};

CWinApp* AfxGetApp();
HINSTANCE AfxGetInstanceHandle();
LPCWSTR AfxGetAppName();

// Shows text in a message box captioned with the application title, owned by the main window.
// Without an icon in nType the warning icon is added. Returns the button chosen. nIDHelp is
// accepted for the usual signature; the program has no help.
int AfxMessageBox(LPCWSTR lpszText, UINT nType = MB_OK, UINT nIDHelp = 0);
// The same with string resource nIDPrompt of the program as the text.
int AfxMessageBox(UINT nIDPrompt, UINT nType = MB_OK, UINT nIDHelp = 0);
// The same with string resource nIDPrompt, its %1..%9 replaced by the inserts (AfxFormatString).
int AfxMessageBox(UINT nIDPrompt, UINT nType, std::initializer_list<std::wstring> inserts);
// The message box style AfxMessageBox uses for nType.
UINT AfxMessageBoxStyle(UINT nType);

// Loads string resource nID of the program; empty if there is none.
std::wstring AfxLoadString(UINT nID);
// String resource nID with %1..%9 replaced by the inserts in that order and %% by %; a number
// without an insert is left as written.
std::wstring AfxFormatString(UINT nID, std::initializer_list<std::wstring> inserts);
// The same on a given text.
std::wstring AfxFormatText(const std::wstring& text, std::initializer_list<std::wstring> inserts);

// Hosting of ActiveX controls: none of our dialogs has any, so there is nothing to prepare.
inline void AfxEnableControlContainer() {}
// The 3-D look of controls is built into every Windows since 4.0; nothing to enable.
inline BOOL Enable3dControlsStatic() { return TRUE; }

// The application title taken from a module path: file name without directory and extension.
std::wstring AppTitleFromPath(const std::wstring& modulePath);
