/*
 * Lets a program start the virtual module, query its state over the link and end it again. A query
 * opens its own short-lived connection through QueryModule, so nothing stays connected between
 * calls. Start uses the same query to learn when the new process is ready, and compares process
 * ids to be sure that its own copy answered. Stop asks the windows to close before it resorts to
 * force.
 */
#include "module_link_client.h"

#include "link_connection.h"

#include <cstring>

namespace vmod {

namespace {

constexpr DWORD QUERY_TIMEOUT_MS = 1000;

// The connect and the exchange each get the full limit, so a query can take about two seconds. A
// transport error is returned first; otherwise the result is the module's own status.
Status QueryModule(LinkReply& reply, DWORD* serverId = nullptr)
{
    LinkConnection connection;
    Status status = connection.Connect(QUERY_TIMEOUT_MS);
    if (status != STATUS_OK)
        return status;
    if (serverId)
        *serverId = connection.ServerProcessId();
    LinkRequest request = MakeRequest(LinkKind::QueryState, 0);
    status = connection.Exchange(request, reply, QUERY_TIMEOUT_MS);
    return status != STATUS_OK ? status : reply.status;
}

struct CloseRequest {
    DWORD processId;
    int windows;
};

BOOL CALLBACK CloseWindowOf(HWND window, LPARAM request)
{
    auto* close = reinterpret_cast<CloseRequest*>(request);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    // Counts only windows that were really sent the message, so Stop can tell whether to search
    // again.
    if (owner == close->processId && PostMessageW(window, WM_CLOSE, 0, 0))
        ++close->windows;
    return TRUE;
}

}

Status QueryChannelState(int32_t channel, ChannelState* state)
{
    if (channel < 0 || channel >= LINK_CHANNELS)
        return ERR_BAD_CHANNEL;
    if (state == nullptr)
        return ERR_NO_DATA;
    LinkReply reply;
    Status status = QueryModule(reply);
    if (status != STATUS_OK)
        return status;

    const LinkChannelState& in = reply.channels[channel];
    // Built aside and assigned whole at the end, so the caller's state stays untouched on every
    // failure.
    ChannelState out;
    static_cast<ModuleChannelState&>(out) = FromLinkChannelState(in);
    std::memcpy(out.buffer.data(), in.buffer, out.buffer.size());
    *state = out;
    return STATUS_OK;
}

bool VirtualModuleRunning()
{
    LinkReply reply;
    return QueryModule(reply) == STATUS_OK;
}

std::wstring ExeFolder()
{
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    // A length of 0 means failure and MAX_PATH a truncated path; both give an empty folder.
    std::wstring folder(path, length < MAX_PATH ? length : 0);
    size_t slash = folder.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash + 1);
}

Status VirtualModuleProcess::Start(const std::wstring& exePath, DWORD timeoutMs, const std::wstring& arguments)
{
    Stop();
    exitCode_ = STILL_ACTIVE;
    std::wstring path = exePath.empty() ? ExeFolder() + L"VirtualModule.exe" : exePath;
    // The quotes keep a path with spaces in one piece. CreateProcessW may write to the command
    // line, so it must be a modifiable string.
    std::wstring commandLine = L"\"" + path + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info))
        return ERR_LINK_LOST;
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    processId_ = info.dwProcessId;

    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (GetTickCount64() < deadline) {
        // Checked before each query, so a program that exits early is reported without waiting for
        // the deadline.
        if (!Running())
            return ERR_LINK_LOST;
        LinkReply reply;
        DWORD serverId = 0;
        if (QueryModule(reply, &serverId) == STATUS_OK) {
            if (serverId == processId_)
                return STATUS_OK;
            // Some other copy answers: ours will give up on its own.
            Stop();
            return ERR_LINK_LOST;
        }
        Sleep(20);
    }
    // The process handle is kept, so ExitCode can still ask it until the next Stop.
    Kill();
    return ERR_LINK_TIMEOUT;
}

void VirtualModuleProcess::Stop(DWORD timeoutMs)
{
    if (process_ == nullptr)
        return;
    if (Running()) {
        // A program just started may not have its window yet.
        const ULONGLONG deadline = GetTickCount64() + timeoutMs;
        CloseRequest close = {processId_, 0};
        while (close.windows == 0 && GetTickCount64() < deadline && Running()) {
            EnumWindows(CloseWindowOf, LPARAM(&close));
            if (close.windows == 0)
                Sleep(20);
        }
        ULONGLONG now = GetTickCount64();
        // Closing gets only what the window search left of the same time limit.
        if (WaitForSingleObject(process_, now < deadline ? DWORD(deadline - now) : 0) != WAIT_OBJECT_0)
            TerminateProcess(process_, 1);
    }
    // TerminateProcess does not wait for the end, and the exit code is final only once the process
    // is gone.
    WaitForSingleObject(process_, 5000);
    // Saved before the handle goes, so that ExitCode still works after Stop.
    GetExitCodeProcess(process_, &exitCode_);
    CloseHandle(process_);
    process_ = nullptr;
    processId_ = 0;
}

void VirtualModuleProcess::Kill()
{
    if (process_ == nullptr)
        return;
    TerminateProcess(process_, 1);
    WaitForSingleObject(process_, 5000);
}

bool VirtualModuleProcess::Running() const
{
    // A process handle is signalled when the process ends, so a zero wait that times out means it
    // still runs.
    return process_ != nullptr && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
}

DWORD VirtualModuleProcess::ExitCode() const
{
    DWORD code = exitCode_;
    if (process_ != nullptr)
        GetExitCodeProcess(process_, &code);
    return code;
}

}  // namespace vmod
