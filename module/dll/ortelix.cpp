// Our Ortelix.dll: the nine library functions, each forwarded to VirtualModule.exe as one request
// over the link (the pipe, or the mailbox the program hands over with the Open). The process
// holds at most one open handle and one connection; the program decides everything else (one
// open at a time across processes, every refusal).
#include "ortx.h"

#include "link_connection.h"

#include <cstring>

using namespace vmod;

namespace {

// An answer normally takes well under a millisecond, a few on a busy machine; a program that is
// alive but silent this long is taken as lost. A program that ended is seen at once. An Open's
// connecting and its exchange share one such limit.
constexpr DWORD OPEN_TIMEOUT_MS = 500;
constexpr DWORD CALL_TIMEOUT_MS = 500;

class Link {
public:
    // Runs one call for the open handle h: request's kind and arguments are filled in by the caller.
    Status Call(DeviceHandle h, LinkRequest& request)
    {
        Guard guard(lock_);
        if (h == 0 || h != handle_)
            return ERR_NOT_OPEN;
        request.handle = h;
        LinkReply reply;
        Status status = connection_.Exchange(request, reply, CALL_TIMEOUT_MS);
        return status != STATUS_OK ? status : reply.status;
    }

    DeviceHandle Open(int32_t reserved)
    {
        Guard guard(lock_);
        const ULONGLONG deadline = GetTickCount64() + OPEN_TIMEOUT_MS;
        if (handle_ != 0 || connection_.Connect(OPEN_TIMEOUT_MS) != STATUS_OK)
            return 0;
        const ULONGLONG now = GetTickCount64();
        const DWORD left = now < deadline ? DWORD(deadline - now) : 0;
        LinkRequest request = MakeRequest(LinkKind::Open, 0);
        request.value = uint32_t(reserved);
        request.flags = LINK_OPEN_WANTS_MAILBOX;
        LinkReply reply;
        if (connection_.Exchange(request, reply, left) != STATUS_OK)
            return 0;  // the connection is dropped already
        // Whatever a valid reply hands over is ours to close, with the connection if refused.
        connection_.AcceptMailbox(reply);
        if (reply.status == STATUS_OK && reply.handle != 0)
            handle_ = reply.handle;
        else
            connection_.Disconnect();
        return handle_;
    }

    // Frees the handle here whatever the program answers, so that a later Open can start afresh.
    Status Close(DeviceHandle h)
    {
        Guard guard(lock_);
        if (h == 0 || h != handle_)
            return ERR_NOT_OPEN;
        LinkRequest request = MakeRequest(LinkKind::Close, 0);
        request.handle = h;
        LinkReply reply;
        Status status = connection_.ExchangeOverPipe(request, reply, CALL_TIMEOUT_MS);
        connection_.Disconnect();
        handle_ = 0;
        return status != STATUS_OK ? status : reply.status;
    }

private:
    class Guard {
    public:
        explicit Guard(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
        ~Guard() { ReleaseSRWLockExclusive(&lock_); }

    private:
        SRWLOCK& lock_;
    };

    SRWLOCK lock_ = SRWLOCK_INIT;
    LinkConnection connection_;
    DeviceHandle handle_ = 0;
};

Link& TheLink()
{
    static Link link;
    return link;
}

Status Forward(DeviceHandle h, LinkRequest request)
{
    return TheLink().Call(h, request);
}

}

extern "C" {

DeviceHandle ORTX_API ORTX_Open(int32_t reserved)
{
    return TheLink().Open(reserved);
}

int32_t ORTX_API ORTX_Initialize(DeviceHandle h)
{
    return Forward(h, MakeRequest(LinkKind::Initialize, 0));
}

int32_t ORTX_API ORTX_Close(DeviceHandle h)
{
    return TheLink().Close(h);
}

int32_t ORTX_API ORTX_DASetCycle(DeviceHandle h, int32_t channel, uint16_t countMinusOne, int32_t clockSelect)
{
    LinkRequest request = MakeRequest(LinkKind::DASetCycle, 0);
    request.channel = channel;
    request.countMinusOne = countMinusOne;
    request.clockSelect = clockSelect;
    return Forward(h, request);
}

int32_t ORTX_API ORTX_PortBWrite(DeviceHandle h, uint32_t address, const uint8_t* data, int32_t length,
                                 int32_t width, int32_t flags)
{
    LinkRequest request = MakeRequest(LinkKind::PortBWrite, 0);
    request.address = address;
    request.length = length;
    request.width = width;
    request.flags = flags;
    request.hasData = data != nullptr;
    // A longer run cannot fit in the module's memory: the program refuses it by its length alone.
    if (data != nullptr && length > 0 && length <= LINK_MAX_DATA)
        std::memcpy(request.data, data, size_t(length));
    return Forward(h, request);
}

int32_t ORTX_API ORTX_DASetParm(DeviceHandle h, int32_t channel, uint32_t address, int32_t length, int32_t step)
{
    LinkRequest request = MakeRequest(LinkKind::DASetParm, 0);
    request.channel = channel;
    request.address = address;
    request.length = length;
    request.step = step;
    return Forward(h, request);
}

int32_t ORTX_API ORTX_DAStart(DeviceHandle h, uint8_t mask)
{
    LinkRequest request = MakeRequest(LinkKind::DAStart, 0);
    request.mask = mask;
    return Forward(h, request);
}

int32_t ORTX_API ORTX_DAStop(DeviceHandle h, uint8_t mask)
{
    LinkRequest request = MakeRequest(LinkKind::DAStop, 0);
    request.mask = mask;
    return Forward(h, request);
}

int32_t ORTX_API ORTX_PortWrite8(DeviceHandle h, uint32_t address, uint8_t value)
{
    LinkRequest request = MakeRequest(LinkKind::PortWrite8, 0);
    request.address = address;
    request.value = value;
    return Forward(h, request);
}
}
