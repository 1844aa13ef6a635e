// The emulation core on real time, shared by the pipe server thread and the window.
//
// Every request is stamped with the time it is handled. The handle given by an Open belongs to
// the connection that asked for it: other connections are refused as if they had no handle, and
// when the owning connection ends without a Close the handle is freed, as unplugging a client
// would. Closing or losing the client leaves the channels playing.
#pragma once

#include "link_protocol.h"
#include "module_core.h"
#include "slim_lock.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace vmod {

// Identifies one accepted pipe connection; never reused while the program runs.
using ConnectionId = uint64_t;

class ModuleHost {
public:
    // clock gives the current time in reference ticks; it must never go back.
    explicit ModuleHost(std::function<Ticks()> clock);

    // Answers one validated request arriving on a connection. Should the host fail to handle it
    // (its clock or a lock throwing), the reply carries ERR_LINK_LOST and nothing is thrown.
    LinkReply Handle(const LinkRequest& request, ConnectionId connection);
    // Called when a connection ends; frees the handle it still held.
    void Disconnected(ConnectionId connection);

    // Runs wake after every request or disconnection that changed the core, on the thread that
    // handled it and outside the host's lock. Add them before serving starts; a wake must be quick.
    void OnChange(std::function<void()> wake) { wakes_.push_back(std::move(wake)); }

    // Runs look on the core at the current time, with no request handled meanwhile.
    void Inspect(const std::function<void(const ModuleCore& core, Ticks now)>& look);
    // The core's revision and whether a client holds the module open.
    uint64_t Revision();
    bool HeldOpen();

private:
    // Takes the host's lock and answers the request, telling whether the module changed; Handle
    // turns what this throws into a lost link.
    LinkReply HandleOrThrow(const LinkRequest& request, ConnectionId connection, bool& changed);
    void Changed() const;
    Status Run(const LinkRequest& request, DeviceHandle h, Ticks now);
    void FillState(Ticks now, LinkReply& reply) const;

    std::function<Ticks()> clock_;
    SlimLock lock_;
    ModuleCore core_;
    ConnectionId owner_ = 0;
    std::vector<std::function<void()>> wakes_;
};

// Ticks of the reference clock since the first call, from the performance counter.
Ticks ElapsedTicks();

}  // namespace vmod
