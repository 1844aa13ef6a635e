// Program message lines from arbitrary bytes, as a client's stream delivers them: cut into lines
// by the line splitter (in reads whose sizes come from the input) and run on the instrument over
// the recording stand-in. The first byte chooses the module's behaviour: bit 0 refuses the open,
// bit 1 fails ORTX_DASetParm, bit 2 fails ORTX_DAStop. Lines hold lists and blocks of user
// tables too; sweeps are stepped between lines on a clock of the fuzzer's. Besides the sanitizers' checks, the
// instrument's invariants, its status registers' among them, must hold after every line.
#include "channel_output.h"
#include "line_splitter.h"
#include "recording_module.h"
#include "remote_instrument.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void CheckInvariants(scpi::RemoteInstrument& instrument, const std::string& response)
{
    Check(response.find('\n') == std::string::npos);
    Check(instrument.Errors().Size() <= scpi::ERROR_QUEUE_DEPTH);
    // The conditions follow the outputs and the module; EAV the queue; SRE never holds bit 6.
    const scpi::StatusRegisters& status = instrument.Status();
    const uint16_t operation = (instrument.Channel(0).output ? scpi::OPER_OUTPUT1_ON : 0) |
                               (instrument.Channel(1).output ? scpi::OPER_OUTPUT2_ON : 0) |
                               (instrument.Sweeping() ? scpi::OPER_SWEEPING : 0);
    Check(status.Group(scpi::StatusGroup::Operation).condition == operation);
    Check(status.Group(scpi::StatusGroup::Questionable).condition ==
          (instrument.ModuleIsOpen() ? 0 : scpi::QUES_MODULE_NOT_OPEN));
    Check((status.ServiceRequestEnable() & scpi::STB_MSS) == 0);
    const uint8_t stb = instrument.StatusByte(false);
    Check(((stb & scpi::STB_EAV) != 0) == (instrument.Errors().Size() > 0));
    Check((stb & scpi::STB_MAV) == 0);
    for (int32_t channel = 0; channel < 2; ++channel) {
        const scpi::ChannelSetting& setting = instrument.Channel(channel);
        Check(setting.kind >= WAVE_SQUARE && setting.kind <= WAVE_ARBITRARY);
        Check(setting.phase >= 0 && setting.phase < SAMPLES_PER_PERIOD);
        Check(setting.frequency >= 1 && setting.frequency <= MAX_FREQUENCY_HZ);
        Check(setting.achieved == AchievedFrequency(setting.frequency));
        Check(!setting.output || instrument.ModuleIsOpen());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    RecordingModule& module = RecordingModule::Instance();
    module.Reset();
    const uint8_t mode = data[0];
    if (mode & 1)
        module.FailWith("ORTX_Open", 1);
    if (mode & 2)
        module.FailWith("ORTX_DASetParm", 3);
    if (mode & 4)
        module.FailWith("ORTX_DAStop", 4);

    scpi::RemoteInstrument instrument("0.0.0.0");
    double now = 0.0;
    instrument.SetClock([&now] { return now; });
    instrument.OpenModule();
    scpi::LineSplitter splitter;
    const char* text = reinterpret_cast<const char*>(data + 1);
    std::size_t left = size - 1;
    std::size_t read = 1 + (mode >> 3);  // 1..32 bytes a read
    while (left > 0) {
        const std::size_t chunk = read < left ? read : left;
        for (const scpi::LinePiece& piece : splitter.Feed(text, chunk)) {
            Check(piece.line.size() <= scpi::MAX_LINE_BYTES);
            std::string response;
            if (piece.tooLong)
                instrument.LineTooLong();
            else if (instrument.Execute(piece.line, response))
                Check(!response.empty());
            CheckInvariants(instrument, response);
            now += 0.013;  // sweeps step between lines
            instrument.Tick();
            CheckInvariants(instrument, response);
            module.calls.clear();
        }
        Check(splitter.Pending() <= scpi::MAX_LINE_BYTES);
        text += chunk;
        left -= chunk;
        read = read % 61 + 7;
    }
    instrument.CloseModule();
    return 0;
}
