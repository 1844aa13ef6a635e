// Who may use the link: the pipe and the name mutex are open to the current user only, and a
// client talks only to a pipe server running as that same user.
#pragma once

#include <windows.h>

#include <vector>

// Security attributes granting full access to the current user and no one else.
class CurrentUserOnly {
public:
    CurrentUserOnly();
    CurrentUserOnly(const CurrentUserOnly&) = delete;
    CurrentUserOnly& operator=(const CurrentUserOnly&) = delete;

    // nullptr when the current user's identity could not be read (then nothing should be created).
    SECURITY_ATTRIBUTES* Attributes() { return valid_ ? &attributes_ : nullptr; }

private:
    std::vector<BYTE> sid_;
    std::vector<BYTE> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
    bool valid_ = false;
};

// The user SID of a process (the current one when process is GetCurrentProcess()); empty on failure.
std::vector<BYTE> ProcessUserSid(HANDLE process);
// True when the process with this id runs as the current user.
bool RunsAsCurrentUser(DWORD processId);
