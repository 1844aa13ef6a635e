/*
 * Implements the module library's functions so that calls are written down and answered with a
 * chosen status. Each ORTX_ function packs its arguments into a ModuleCall and hands it, through
 * the local Record, to the one shared RecordingModule. That object passes the call to onCall,
 * stores it if keepCalls is set, and returns the planted status or 0.
 */
#include "recording_module.h"

RecordingModule& RecordingModule::Instance()
{
    static RecordingModule module;
    return module;
}

// keepCalls and onCall are not touched, so a test program that changes them keeps its setting.
void RecordingModule::Reset()
{
    calls.clear();
    failures_.clear();
    openHandle = 0x51;
}

std::vector<std::string> RecordingModule::CallNames() const
{
    std::vector<std::string> names;
    for (const ModuleCall& call : calls)
        names.push_back(call.name);
    return names;
}

int32_t RecordingModule::Record(ModuleCall call)
{
    // Looked up before the call is moved into the list, since its name cannot be relied on
    // afterwards.
    auto failure = failures_.find(call.name);
    if (onCall)
        onCall(call);
    if (keepCalls)
        calls.push_back(std::move(call));
    return failure == failures_.end() ? 0 : failure->second;
}

namespace {
int32_t Record(const char* name, std::vector<int64_t> args, std::vector<uint8_t> data = {})
{
    return RecordingModule::Instance().Record({name, std::move(args), std::move(data)});
}
}

extern "C" {

DeviceHandle ORTX_API ORTX_Open(int32_t reserved)
{
    RecordingModule& module = RecordingModule::Instance();
    // A handle leaves no room for a status, so a nonzero one becomes handle 0.
    return Record("ORTX_Open", {reserved}) != 0 ? 0 : module.openHandle;
}

int32_t ORTX_API ORTX_Initialize(DeviceHandle h) { return Record("ORTX_Initialize", {h}); }

int32_t ORTX_API ORTX_Close(DeviceHandle h) { return Record("ORTX_Close", {h}); }

int32_t ORTX_API ORTX_DASetCycle(DeviceHandle h, int32_t channel, uint16_t countMinusOne, int32_t clockSelect)
{
    return Record("ORTX_DASetCycle", {h, channel, countMinusOne, clockSelect});
}

int32_t ORTX_API ORTX_PortBWrite(DeviceHandle h, uint32_t address, const uint8_t* data, int32_t length,
                                 int32_t width, int32_t flags)
{
    std::vector<uint8_t> bytes;
    // The bytes are copied because the caller's buffer may change after the call. A null pointer
    // or a length of zero or less records no data.
    if (data != nullptr && length > 0)
        bytes.assign(data, data + length);
    return Record("ORTX_PortBWrite", {h, address, length, width, flags}, std::move(bytes));
}

int32_t ORTX_API ORTX_DASetParm(DeviceHandle h, int32_t channel, uint32_t address, int32_t length, int32_t step)
{
    return Record("ORTX_DASetParm", {h, channel, address, length, step});
}

int32_t ORTX_API ORTX_DAStart(DeviceHandle h, uint8_t mask) { return Record("ORTX_DAStart", {h, mask}); }

int32_t ORTX_API ORTX_DAStop(DeviceHandle h, uint8_t mask) { return Record("ORTX_DAStop", {h, mask}); }

int32_t ORTX_API ORTX_PortWrite8(DeviceHandle h, uint32_t address, uint8_t value)
{
    return Record("ORTX_PortWrite8", {h, address, value});
}
}
