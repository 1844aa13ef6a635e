/*
 * Identifies a user by the raw bytes of the SID, both to compare two processes and to build an
 * access list for one user. ProcessUserSid supplies the bytes for both and returns an empty vector
 * on failure, which callers must treat as an unknown user.
 */
#include "link_security.h"

std::vector<BYTE> ProcessUserSid(HANDLE process)
{
    std::vector<BYTE> sid;
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token))
        return sid;
    DWORD size = 0;
    // Expected to fail: it only reports the size needed, which varies with the SID.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> info(size ? size : 1);
    if (size && GetTokenInformation(token, TokenUser, info.data(), size, &size)) {
        PSID user = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
        if (IsValidSid(user)) {
            const BYTE* bytes = static_cast<const BYTE*>(user);
            sid.assign(bytes, bytes + GetLengthSid(user));
        }
    }
    CloseHandle(token);
    return sid;
}

bool RunsAsCurrentUser(DWORD processId)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (process == nullptr)
        return false;
    std::vector<BYTE> theirs = ProcessUserSid(process);
    CloseHandle(process);
    std::vector<BYTE> ours = ProcessUserSid(GetCurrentProcess());
    // Two failed lookups would compare equal, hence the test for empty.
    return !ours.empty() && theirs == ours;
}

CurrentUserOnly::CurrentUserOnly()
{
    sid_ = ProcessUserSid(GetCurrentProcess());
    if (sid_.empty())
        return;
    PSID sid = sid_.data();
    // The ACE struct already counts 4 bytes of the SID, so a 28-byte SID gets 8 + 12 + 28 = 48
    // bytes where 44 would do.
    acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
    PACL acl = reinterpret_cast<PACL>(acl_.data());
    // The descriptor keeps pointers into sid_ and acl_, so neither may be resized afterwards.
    valid_ = InitializeAcl(acl, DWORD(acl_.size()), ACL_REVISION) && AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, sid) && InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) && SetSecurityDescriptorOwner(&descriptor_, sid, FALSE) && SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE);
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
}
