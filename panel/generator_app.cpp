#include "generator_app.h"

#include "generator_dlg.h"

CGeneratorApp theApp;

const MessageMapEntry CGeneratorApp::messageEntries[] = {
    OnCommand(ID_HELP, &CWinApp::OnHelp),
};

const MessageMap CGeneratorApp::messageMap = { &CWinApp::messageMap, messageEntries, std::size(messageEntries) };

const MessageMap* CGeneratorApp::GetMessageMap() const
{
    return &messageMap;
}

// No application name: the title is the executable's file name.
CGeneratorApp::CGeneratorApp() = default;

CGeneratorApp::~CGeneratorApp() = default;

// Runs the panel; returning FALSE then ends the program.
BOOL CGeneratorApp::InitInstance()
{
    AfxEnableControlContainer();
    Enable3dControlsStatic();

    CGeneratorDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = nullptr;
    return FALSE;
}
