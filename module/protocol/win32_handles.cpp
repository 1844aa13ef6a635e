#include "win32_handles.h"

#include <new>

bool MailboxMapping::Create()
{
    Reset();
    section_.Reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LinkMailbox), nullptr));
    void* view = section_ ? MapViewOfFile(section_.Get(), FILE_MAP_ALL_ACCESS, 0, 0, sizeof(LinkMailbox)) : nullptr;
    if (view == nullptr) {
        section_.Reset();
        return false;
    }
    // The words are atomics: they begin their life here, before either side touches them.
    box_ = new (view) LinkMailbox{};
    return true;
}

bool MailboxMapping::Adopt(HANDLE section)
{
    Reset();
    if (section == nullptr)
        return false;
    void* view = MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(LinkMailbox));
    if (view == nullptr)
        return false;
    // Constructed by the program that created the section.
    box_ = std::launder(static_cast<LinkMailbox*>(view));
    section_.Reset(section);
    return true;
}

void MailboxMapping::Reset()
{
    if (box_ != nullptr)
        UnmapViewOfFile(box_);
    box_ = nullptr;
    section_.Reset();
}

void CancelAndWait(HANDLE handle, OVERLAPPED& overlapped)
{
    if (HasOverlappedIoCompleted(&overlapped))
        return;
    CancelIoEx(handle, &overlapped);
    DWORD transferred = 0;
    while (!HasOverlappedIoCompleted(&overlapped)) {
        if (GetOverlappedResult(handle, &overlapped, &transferred, TRUE) || GetLastError() != ERROR_IO_INCOMPLETE)
            break;
        // The event was left signalled by an earlier operation: clear it and wait again. A
        // completion between the check and the clearing is seen by the loop's next check.
        if (overlapped.hEvent != nullptr)
            ResetEvent(overlapped.hEvent);
    }
}
