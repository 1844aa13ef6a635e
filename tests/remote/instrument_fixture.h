// A RemoteInstrument over the recording stand-in, with the module open and no calls recorded,
// and helpers to run lines and drain the error queue.
#pragma once

#include "recording_module.h"
#include "remote_instrument.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class InstrumentFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        module.Reset();
        ASSERT_TRUE(instrument.OpenModule());
        module.calls.clear();
    }

    // Runs a line; returns its response, or "<none>" when it answered nothing.
    std::string Run(const std::string& line, bool outputWaiting = false)
    {
        std::string response;
        return instrument.Execute(line, response, outputWaiting) ? response : "<none>";
    }

    // Empties the error queue; returns the codes in order.
    std::vector<int> Errors()
    {
        std::vector<int> codes;
        for (;;) {
            const std::string entry = Run("SYST:ERR?");
            const int code = std::stoi(entry);
            if (code == 0)
                return codes;
            codes.push_back(code);
        }
    }

    RecordingModule& module = RecordingModule::Instance();
    scpi::RemoteInstrument instrument{"1.2.3.4"};
};
