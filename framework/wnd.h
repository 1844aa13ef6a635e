// Windows and dialogs: CWnd wraps a window handle, CDialog runs a dialog template modally with
// its message map and dialog data exchange.
#pragma once

#include "message_map.h"

#include <windows.h>

// A window handle with the few operations the program needs. The object does not own the window.
// Every window of the program is a dialog, so default handling is the dialog manager's.
class CWnd : public CCmdTarget {
public:
    HWND m_hWnd = nullptr;

    HWND GetDlgItem(int nID) const { return ::GetDlgItem(m_hWnd, nID); }
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const
    {
        return ::SendMessageW(m_hWnd, message, wParam, lParam);
    }
    LRESULT SendDlgItemMessage(int nID, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const
    {
        return ::SendDlgItemMessageW(m_hWnd, nID, message, wParam, lParam);
    }
    BOOL IsIconic() const { return ::IsIconic(m_hWnd); }
    HMENU GetSystemMenu(BOOL bRevert) const { return ::GetSystemMenu(m_hWnd, bRevert); }

    // Moves the window to the middle of its owner, or of the work area when it has no visible
    // owner, keeping it inside the work area.
    void CenterWindow();

protected:
    // Default handling of the message now being handled: what the window would have done had
    // the message no entry in the map. Only valid inside a mapped handler.
    LRESULT Default();

    // Base handlers that derived classes call for the default behaviour.
    void OnSysCommand(UINT nID, LPARAM lParam);
    void OnPaint();
    void OnDestroy();
    HCURSOR OnQueryDragIcon();

    struct CurrentMessage {
        UINT message = 0;
        WPARAM wParam = 0;
        LPARAM lParam = 0;
    };
    CurrentMessage m_current;
    // Set while Default() hands the current message to the dialog manager, so that the dialog
    // procedure lets that one call through unhandled.
    bool m_passToDefault = false;
};

class CDialog;

// Which way dialog data moves.
enum class DataDirection {
    Load,  // members into controls
    Save,  // controls into members
};

class CDataExchange {
public:
    CDataExchange(CWnd* pDlgWnd, DataDirection direction)
        : m_pDlgWnd(pDlgWnd), m_direction(direction) {}

    bool Saving() const { return m_direction == DataDirection::Save; }

    CWnd* m_pDlgWnd;
    DataDirection m_direction;
};

// Radio group starting at control nIDC (the button with WS_GROUP) and running to the next
// WS_GROUP. Load checks the button whose index (counting radio buttons only) equals value and
// unchecks the others; Save stores the index of the first checked button, or -1 if none is.
void DDX_Radio(CDataExchange* pDX, int nIDC, int& value);

class CDialog : public CWnd {
public:
    explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    ~CDialog() override = default;

    CDialog(const CDialog&) = delete;
    CDialog& operator=(const CDialog&) = delete;

    // Runs the dialog until EndDialog; returns its result, or -1 if it could not be created.
    // Without a parent the dialog is owned by the application's main window, if there is one.
    INT_PTR DoModal();
    void EndDialog(int nResult);

    // Moves data between the members and the controls; returns TRUE.
    BOOL UpdateData(DataDirection direction);

protected:
    virtual void DoDataExchange(CDataExchange* pDX);
    // Called once the controls exist; loads the dialog data. Returning TRUE gives the focus to
    // the first tab stop.
    virtual BOOL OnInitDialog();
    // IDOK: saves the dialog data and ends the dialog with IDOK.
    virtual void OnOK();
    // IDCANCEL: ends the dialog with IDCANCEL.
    virtual void OnCancel();

    const MessageMap* GetMessageMap() const override;
    static const MessageMapEntry messageEntries[];
    static const MessageMap messageMap;

    UINT m_nIDTemplate;
    CWnd* m_pParentWnd;

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    // True when the template places the dialog at 0, 0 without DS_CENTER.
    bool TemplateAtOrigin() const;
};
