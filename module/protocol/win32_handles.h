// Owners for the Win32 objects both ends of the link hold: a handle closed when its owner goes,
// the mailbox's mapped view with its section, and the one way to abandon an overlapped operation.
#pragma once

#include "link_protocol.h"

#include <windows.h>

#include <utility>

// Owns one handle (nullptr or INVALID_HANDLE_VALUE for none) and closes it once.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
    ~UniqueHandle() { Reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.Release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept
    {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    HANDLE Get() const { return handle_; }
    bool Valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    explicit operator bool() const { return Valid(); }
    void Reset(HANDLE handle = nullptr)
    {
        if (Valid())
            CloseHandle(handle_);
        handle_ = handle;
    }
    HANDLE Release() { return std::exchange(handle_, nullptr); }

private:
    HANDLE handle_ = nullptr;
};

// The shared LinkMailbox, mapped into this process, together with its section.
class MailboxMapping {
public:
    MailboxMapping() = default;
    ~MailboxMapping() { Reset(); }
    MailboxMapping(const MailboxMapping&) = delete;
    MailboxMapping& operator=(const MailboxMapping&) = delete;

    // The program's end: a new zero-filled section with the mailbox constructed in it. False on failure.
    bool Create();
    // The client's end: maps the section the program handed over and takes ownership of it only
    // when it maps (a value that names no section is left alone). False on failure.
    bool Adopt(HANDLE section);
    void Reset();

    LinkMailbox* operator->() const { return box_; }
    LinkMailbox* Get() const { return box_; }
    HANDLE Section() const { return section_.Get(); }
    explicit operator bool() const { return box_ != nullptr; }

private:
    UniqueHandle section_;
    LinkMailbox* box_ = nullptr;
};

// Cancels the overlapped operation on handle and waits until it has ended, so that its OVERLAPPED
// and buffer may be released or reused: the system writes to them until the operation completes.
// Nothing happens when the operation has completed already. Call it only for an operation that
// was started (its call succeeded or gave ERROR_IO_PENDING), or for an OVERLAPPED left zeroed.
void CancelAndWait(HANDLE handle, OVERLAPPED& overlapped);
