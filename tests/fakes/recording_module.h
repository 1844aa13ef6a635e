// A stand-in for the module library that records every call and can be told to fail.
// Linked into test programs only: its definitions of the nine ORTX_ functions replace the DLL.
#pragma once

#include "module_call.h"
#include "ortx.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class RecordingModule {
public:
    static RecordingModule& Instance();

    // Forgets the calls and failures; the next ORTX_Open returns openHandle.
    void Reset();
    // Makes every later call of the named function return status (ORTX_Open: returns 0 if nonzero).
    void FailWith(const std::string& function, int32_t status) { failures_[function] = status; }
    // Names of the recorded calls, in order.
    std::vector<std::string> CallNames() const;

    std::vector<ModuleCall> calls;
    // False: calls are only passed to onCall, not kept (a DLL that logs them runs for long).
    bool keepCalls = true;
    DeviceHandle openHandle = 0x51;
    // Called with each call as it is recorded (a test DLL uses it to write a log at once).
    std::function<void(const ModuleCall&)> onCall;

    // Records a call and returns the status it was told to give (0 if none).
    int32_t Record(ModuleCall call);

private:
    std::map<std::string, int32_t> failures_;
};
