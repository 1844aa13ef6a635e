/*
 * Carries out client requests on the one emulation core, for calls arriving from both the pipe and
 * the mailbox threads. Handle passes a request to HandleOrThrow, which under the lock reads the
 * clock, checks the connection's ownership and lets the core act, with Run unpacking the module
 * calls. A request's effect shows as a changed core revision, and the wakes run only once the lock
 * is released. The window's reads through Inspect, Revision and HeldOpen take the same lock.
 */
#include "module_host.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

namespace vmod {

namespace {

// Longer than the slowest scope window: 4 periods of a 200-byte table at the lowest sample rate, 17 s.
constexpr Ticks HISTORY_KEPT = TICKS_PER_SECOND * 30;

static_assert(LINK_MAX_DATA >= int32_t(SAMPLE_RAM_SIZE), "a PortBWrite request must hold any accepted write");

}

Ticks ElapsedTicks()
{
    static const LARGE_INTEGER frequency = [] { LARGE_INTEGER f; QueryPerformanceFrequency(&f); return f; }();
    // Taken before now on the first call, so the elapsed count starts near zero and is not
    // negative.
    static const LARGE_INTEGER origin = [] { LARGE_INTEGER o; QueryPerformanceCounter(&o); return o; }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const int64_t elapsed = now.QuadPart - origin.QuadPart;
    const int64_t perSecond = frequency.QuadPart;
    // Whole seconds and the remainder are scaled apart, because elapsed * TICKS_PER_SECOND could
    // overflow after a long run. At 10,000,000 counts a second, 25,000,000 counts give 2 full
    // seconds plus 5,000,000 / 10,000,000 of one.
    return elapsed / perSecond * TICKS_PER_SECOND + elapsed % perSecond * TICKS_PER_SECOND / perSecond;
}

ModuleHost::ModuleHost(std::function<Ticks()> clock)
    : clock_(std::move(clock))
{
}

LinkReply ModuleHost::Handle(const LinkRequest& request, ConnectionId connection)
{
    try {
        bool changed = false;
        const LinkReply reply = HandleOrThrow(request, connection, changed);
        if (changed)
            Changed();
        return reply;
    } catch (...) {
        LinkReply reply = MakeReply(request.header);
        reply.status = ERR_LINK_LOST;
        return reply;
    }
}

LinkReply ModuleHost::HandleOrThrow(const LinkRequest& request, ConnectionId connection, bool& changed)
{
    LinkReply reply = MakeReply(request.header);
    std::lock_guard<SlimLock> guard(lock_);
    // Read under the lock, so that the core sees times in the order it handles requests.
    const Ticks now = clock_();
    const uint64_t revision = core_.Revision();
    // The handle counts only on the connection it was given to.
    const DeviceHandle h = connection == owner_ ? request.handle : 0;

    switch (LinkKind(request.header.kind)) {
    case LinkKind::Open:
        reply.handle = core_.Open(now, int32_t(request.value));
        // A refused Open gives 0 and must leave owner_ alone: another connection may be holding
        // the module.
        if (reply.handle != 0)
            owner_ = connection;
        break;
    case LinkKind::Close:
        reply.status = core_.Close(now, h);
        if (reply.status == STATUS_OK)
            owner_ = 0;
        break;
    case LinkKind::QueryState:
        FillState(now, reply);
        break;
    default:
        reply.status = Run(request, h, now);
        break;
    }
    core_.DiscardBefore(now - HISTORY_KEPT);
    changed = core_.Revision() != revision;
    return reply;
}

void ModuleHost::Changed() const
{
    for (const std::function<void()>& wake : wakes_)
        wake();
}

Status ModuleHost::Run(const LinkRequest& r, DeviceHandle h, Ticks now)
{
    switch (LinkKind(r.header.kind)) {
    case LinkKind::Initialize:
        return core_.Initialize(now, h);
    case LinkKind::DASetCycle:
        // The message field is wider than the core's parameter; without this check 0x10000 would
        // be cast to 0 and accepted.
        if (r.countMinusOne > 0xFFFF)
            return ERR_MALFORMED_MESSAGE;
        return core_.DASetCycle(now, h, r.channel, uint16_t(r.countMinusOne), r.clockSelect);
    case LinkKind::PortBWrite: {
        if (r.hasData > 1)
            return ERR_MALFORMED_MESSAGE;
        // A run longer than the message holds is longer than all modelled memory, so the core
        // refuses it by its range; the copy still covers every byte the core could read.
        uint8_t data[LINK_MAX_DATA + 1] = {};
        // A negative length stays as it is and copies nothing. LINK_MAX_DATA + 5 becomes
        // LINK_MAX_DATA + 1, with the last byte left zero.
        const int32_t length = std::min(r.length, LINK_MAX_DATA + 1);
        if (length > 0)
            std::memcpy(data, r.data, size_t(std::min(length, LINK_MAX_DATA)));
        return core_.PortBWrite(now, h, r.address, r.hasData ? data : nullptr, length, r.width, r.flags);
    }
    case LinkKind::DASetParm:
        return core_.DASetParm(now, h, r.channel, r.address, r.length, r.step);
    case LinkKind::DAStart:
    case LinkKind::DAStop:
        if (r.mask > 0xFF)
            return ERR_MALFORMED_MESSAGE;
        return LinkKind(r.header.kind) == LinkKind::DAStart ? core_.DAStart(now, h, uint8_t(r.mask))
                                                            : core_.DAStop(now, h, uint8_t(r.mask));
    case LinkKind::PortWrite8:
        if (r.value > 0xFF)
            return ERR_MALFORMED_MESSAGE;
        return core_.PortWrite8(now, h, r.address, uint8_t(r.value));
    default:
        return ERR_MALFORMED_MESSAGE;
    }
}

void ModuleHost::FillState(Ticks now, LinkReply& reply) const
{
    for (int32_t channel = 0; channel < LINK_CHANNELS; ++channel) {
        LinkChannelState& out = reply.channels[channel];
        // Assigns the whole channel state, so the buffer bytes have to be filled in afterwards.
        out = ToLinkChannelState(core_.View(channel, now));
        const uint32_t buffer = SampleBufferAddress(channel);
        for (int32_t i = 0; i < LINK_BUFFER_BYTES; ++i)
            core_.ReadByte(buffer + uint32_t(i), &out.buffer[i]);
    }
}

void ModuleHost::Disconnected(ConnectionId connection)
{
    {
        std::lock_guard<SlimLock> guard(lock_);
        // An owner_ of 0 means nobody holds the module, so connection 0 must not match it. After a
        // proper Close this returns here too, and no wake runs.
        if (connection == 0 || connection != owner_)
            return;
        core_.Close(clock_(), core_.OpenHandle());
        owner_ = 0;
    }
    Changed();
}

void ModuleHost::Inspect(const std::function<void(const ModuleCore& core, Ticks now)>& look)
{
    std::lock_guard<SlimLock> guard(lock_);
    // look runs with the lock held, so it must be brief and must not call back into this host.
    look(core_, clock_());
}

uint64_t ModuleHost::Revision()
{
    std::lock_guard<SlimLock> guard(lock_);
    return core_.Revision();
}

bool ModuleHost::HeldOpen()
{
    std::lock_guard<SlimLock> guard(lock_);
    return core_.OpenHandle() != 0;
}

}  // namespace vmod
