#include "generator_app.h"

#include "generator_dlg.h"
#include "remote_options.h"

#include <string>
#include <vector>

namespace {

// The arguments after the program name.
std::vector<std::wstring> CommandLineArguments()
{
    std::vector<std::wstring> words = SplitCommandLine(::GetCommandLineW());
    if (!words.empty())
        words.erase(words.begin());
    return words;
}

}

CGeneratorApp theApp;

const MessageMapEntry CGeneratorApp::messageEntries[] = {
    OnCommand(ID_HELP, &CWinApp::OnHelp),
};

const MessageMap CGeneratorApp::messageMap = {&CWinApp::messageMap, messageEntries, std::size(messageEntries)};

const MessageMap* CGeneratorApp::GetMessageMap() const
{
    return &messageMap;
}

// No application name: the title is the executable's file name.
CGeneratorApp::CGeneratorApp() = default;

CGeneratorApp::~CGeneratorApp() = default;

// Runs the panel; returning FALSE then ends the program. A remote option the panel cannot read
// is told, and the panel does not start.
BOOL CGeneratorApp::InitInstance()
{
    AfxEnableControlContainer();
    Enable3dControlsStatic();

    RemoteOptions remote;
    std::wstring wrong;
    if (!ParseRemoteOptions(CommandLineArguments(), remote, wrong)) {
        AfxMessageBox(IDS_BAD_ARGUMENT, MB_OK, {wrong});
        return FALSE;
    }

    CGeneratorDlg dlg;
    dlg.ServeRemote(remote);
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = nullptr;
    return FALSE;
}
