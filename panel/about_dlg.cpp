#include "about_dlg.h"

const MessageMap CAboutDlg::messageMap = {&CDialog::messageMap, nullptr, 0};

const MessageMap* CAboutDlg::GetMessageMap() const
{
    return &messageMap;
}

// Without a parent the About box is owned by the application's main window, the panel.
CAboutDlg::CAboutDlg()
    : CDialog(IDD)
{
}

CAboutDlg::~CAboutDlg() = default;

void CAboutDlg::DoDataExchange(CDataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
}
