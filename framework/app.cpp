/*
 * Keeps the single application object, starts the program and offers the free functions for texts
 * and message boxes. The constructor registers the object in theOnlyApp, so it must exist before
 * wWinMain asks for it. wWinMain then sets the instance handle and title, which resource loading
 * and box captions use, and calls InitInstance.
 */
#include "app.h"

#include "resource_text.h"
#include "text_inserts.h"

#include <cassert>

namespace {

CWinApp* theOnlyApp = nullptr;

}

CWinApp::CWinApp()
{
    assert(theOnlyApp == nullptr && "a program has one application object");
    theOnlyApp = this;
}

CWinApp::~CWinApp()
{
    if (theOnlyApp == this)
        theOnlyApp = nullptr;
}

void CWinApp::SetCurrentHandles(HINSTANCE hInstance)
{
    m_hInstance = hInstance;
    std::wstring path(MAX_PATH, L'\0');
    // A result equal to the buffer size means the path was cut off, so the buffer doubles and the
    // call is repeated. A failed call returns 0, which ends the loop with an empty path and title.
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(hInstance, &path[0], static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    m_title = AppTitleFromPath(path);
    // Points into m_title, so it has to be set again whenever that string changes.
    m_pszAppName = m_title.c_str();
}

BOOL CWinApp::InitInstance()
{
    return FALSE;
}

void CWinApp::OnHelp()
{
}

const MessageMap CWinApp::messageMap = {&CCmdTarget::messageMap, nullptr, 0};

const MessageMap* CWinApp::GetMessageMap() const
{
    return &messageMap;
}

CWinApp* AfxGetApp()
{
    return theOnlyApp;
}

HINSTANCE AfxGetInstanceHandle()
{
    if (theOnlyApp != nullptr && theOnlyApp->m_hInstance != nullptr)
        return theOnlyApp->m_hInstance;
    return ::GetModuleHandleW(nullptr);
}

LPCWSTR AfxGetAppName()
{
    if (theOnlyApp != nullptr && theOnlyApp->m_pszAppName != nullptr)
        return theOnlyApp->m_pszAppName;
    return L"";
}

UINT AfxMessageBoxStyle(UINT nType)
{
    if ((nType & MB_ICONMASK) == 0)
        nType |= MB_ICONEXCLAMATION;
    return nType;
}

int AfxMessageBox(LPCWSTR lpszText, UINT nType, UINT /*nIDHelp*/)
{
    HWND owner = nullptr;
    CWinApp* app = AfxGetApp();
    // The last active popup is the dialog the user is working in; owning the box by the main
    // window would leave that dialog enabled behind it.
    if (app != nullptr && app->m_pMainWnd != nullptr && app->m_pMainWnd->m_hWnd != nullptr)
        owner = ::GetLastActivePopup(app->m_pMainWnd->m_hWnd);
    return ::MessageBoxW(owner, lpszText, AfxGetAppName(), AfxMessageBoxStyle(nType));
}

int AfxMessageBox(UINT nIDPrompt, UINT nType, UINT nIDHelp)
{
    return AfxMessageBox(AfxLoadString(nIDPrompt).c_str(), nType, nIDHelp);
}

int AfxMessageBox(UINT nIDPrompt, UINT nType, std::initializer_list<std::wstring> inserts)
{
    return AfxMessageBox(AfxFormatString(nIDPrompt, inserts).c_str(), nType);
}

std::wstring AfxLoadString(UINT nID)
{
    return LoadResourceText(nID, AfxGetInstanceHandle());
}

std::wstring AfxFormatString(UINT nID, std::initializer_list<std::wstring> inserts)
{
    return AfxFormatText(AfxLoadString(nID), inserts);
}

std::wstring AfxFormatText(const std::wstring& text, std::initializer_list<std::wstring> inserts)
{
    return FillInserts(text, inserts);
}

std::wstring AppTitleFromPath(const std::wstring& modulePath)
{
    const std::size_t slash = modulePath.find_last_of(L"\\/:");
    std::wstring name = slash == std::wstring::npos ? modulePath : modulePath.substr(slash + 1);
    // Cuts at the last dot only: "C:\tools\panel.v2.exe" gives "panel.v2".
    const std::size_t dot = name.rfind(L'.');
    if (dot != std::wstring::npos)
        name.resize(dot);
    return name;
}

// The program's entry point: hands the application object its handles and runs it.
int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE, LPWSTR, int)
{
    CWinApp* app = AfxGetApp();
    if (app == nullptr)
        return 1;
    app->SetCurrentHandles(hInstance);
    // The result is not looked at: the process exits with 0 either way.
    app->InitInstance();
    return 0;
}
