// For test programs: start and end VirtualModule.exe, and read what its module holds, without
// going through Ortelix.dll (so a panel holding the module open can be watched at the same time).
//
//   vmod::VirtualModuleProcess module;
//   ASSERT_EQ(module.Start(), vmod::STATUS_OK);      // VirtualModule.exe beside this exe
//   ... drive the module through Ortelix.dll or the panel ...
//   vmod::ChannelState state;
//   ASSERT_EQ(vmod::QueryChannelState(0, &state), vmod::STATUS_OK);
//   EXPECT_TRUE(state.running);
//   module.Stop();                                    // also done by the destructor
#pragma once

#include "module_channel_state.h"
#include "module_map.h"
#include "module_status.h"

#include <windows.h>

#include <array>
#include <cstdint>
#include <string>

namespace vmod {

// One channel of the virtual module, as it is at the moment of the query.
struct ChannelState : ModuleChannelState {
    std::array<uint8_t, SAMPLE_BUFFER_SIZE> buffer{};  // the channel's sample buffer (0xFFDF20 - 100 * channel)
};

// Reads one channel (0 or 1) from the running program. STATUS_OK; ERR_BAD_CHANNEL; ERR_NO_DATA
// for a missing state; ERR_LINK_LOST when no program answers; ERR_LINK_TIMEOUT,
// ERR_MALFORMED_MESSAGE when it answered wrongly. Takes a few milliseconds.
Status QueryChannelState(int32_t channel, ChannelState* state);

// True when a virtual-module program is serving its pipe.
bool VirtualModuleRunning();

// VirtualModule.exe started by a test and ended by it.
class VirtualModuleProcess {
public:
    VirtualModuleProcess() = default;
    ~VirtualModuleProcess() { Stop(); }
    VirtualModuleProcess(const VirtualModuleProcess&) = delete;
    VirtualModuleProcess& operator=(const VirtualModuleProcess&) = delete;

    // Starts the program (empty path: VirtualModule.exe in the calling exe's folder) with the
    // given command-line arguments and waits up to timeoutMs until its pipe answers a state
    // query. Fails with ERR_LINK_LOST when the program does not start, ends, or another copy
    // already serves the pipe.
    Status Start(const std::wstring& exePath = std::wstring(), DWORD timeoutMs = 15000,
                 const std::wstring& arguments = std::wstring());
    // Asks the program to close as a user would (WM_CLOSE to its windows) and waits up to
    // timeoutMs; ends it by force when it does not. Nothing happens when it is not running.
    void Stop(DWORD timeoutMs = 5000);
    // Ends the program at once, as a crash would.
    void Kill();
    bool Running() const;
    DWORD ProcessId() const { return processId_; }
    // The program's exit code once it has ended (also after Stop); STILL_ACTIVE before.
    DWORD ExitCode() const;

private:
    HANDLE process_ = nullptr;
    DWORD processId_ = 0;
    DWORD exitCode_ = STILL_ACTIVE;
};

// The folder of the running exe, with a trailing backslash.
std::wstring ExeFolder();

}  // namespace vmod
