// Message maps: each class keeps a static table of the messages it handles and a link to its
// base class's table. A message goes to the first matching entry, most derived class first;
// anything without an entry gets the window's default handling.
#pragma once

#include <windows.h>

#include <cstddef>

class CCmdTarget;

// How a mapped handler is called.
enum class HandlerShape {
    Plain,         // void OnX()
    WithParams,    // void OnX(UINT wParam, LPARAM lParam): WM_SYSCOMMAND, WM_TIMER, WM_DPICHANGED, ...
    CursorResult,  // HCURSOR OnQueryDragIcon()
};

using PlainHandler = void (CCmdTarget::*)();
using ParamsHandler = void (CCmdTarget::*)(UINT, LPARAM);
using CursorHandler = HCURSOR (CCmdTarget::*)();

struct MessageMapEntry {
    UINT message;  // WM_...
    UINT code;     // WM_COMMAND only: notification code (BN_CLICKED, or 0 for a command)
    UINT id;       // WM_COMMAND only: control or command id
    HandlerShape shape;
    union {
        PlainHandler plain;
        ParamsHandler withParams;
        CursorHandler cursor;
    };

    constexpr MessageMapEntry(UINT m, UINT c, UINT i, PlainHandler h)
        : message(m), code(c), id(i), shape(HandlerShape::Plain), plain(h) {}
    constexpr MessageMapEntry(UINT m, ParamsHandler h)
        : message(m), code(0), id(0), shape(HandlerShape::WithParams), withParams(h) {}
    constexpr MessageMapEntry(UINT m, CursorHandler h)
        : message(m), code(0), id(0), shape(HandlerShape::CursorResult), cursor(h) {}

    bool Matches(UINT m, UINT c, UINT i) const
    {
        return message == m && (m != WM_COMMAND || (code == c && id == i));
    }
};

struct MessageMap {
    const MessageMap* base;  // the base class's map, or nullptr
    const MessageMapEntry* entries;
    std::size_t count;
};

// Entry builders, so that a table reads as a list of (message, control, handler).

template <class T>
constexpr MessageMapEntry OnMessage(UINT message, void (T::*handler)())
{
    return MessageMapEntry(message, 0, 0, static_cast<PlainHandler>(handler));
}

template <class T>
constexpr MessageMapEntry OnMessage(UINT message, void (T::*handler)(UINT, LPARAM))
{
    return MessageMapEntry(message, static_cast<ParamsHandler>(handler));
}

template <class T>
constexpr MessageMapEntry OnMessage(UINT message, HCURSOR (T::*handler)())
{
    return MessageMapEntry(message, static_cast<CursorHandler>(handler));
}

// A notification from a control, e.g. OnNotify(BN_CLICKED, IDC_CONNECT, &CMyDlg::OnConnect).
template <class T>
constexpr MessageMapEntry OnNotify(UINT code, UINT id, void (T::*handler)())
{
    return MessageMapEntry(WM_COMMAND, code, id, static_cast<PlainHandler>(handler));
}

// A command from a menu, an accelerator or a button (notification code 0).
template <class T>
constexpr MessageMapEntry OnCommand(UINT id, void (T::*handler)())
{
    return MessageMapEntry(WM_COMMAND, 0, id, static_cast<PlainHandler>(handler));
}

// Any object with a message map: windows and the application.
class CCmdTarget {
public:
    virtual ~CCmdTarget() = default;

    // The entry for a message, searched from this class's map down to the base maps.
    const MessageMapEntry* FindMessageEntry(UINT message, UINT code, UINT id) const;
    // Calls the entry's handler on this object; returns the handler's result.
    LRESULT CallHandler(const MessageMapEntry& entry, WPARAM wParam, LPARAM lParam);

protected:
    virtual const MessageMap* GetMessageMap() const;
    static const MessageMap messageMap;
};
