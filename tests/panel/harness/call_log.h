// The calls that the recording Ortelix.dll wrote to its log, one line per call.
#pragma once

#include "module_call.h"

#include <string>
#include <vector>

struct CallLog {
    bool attached = false;  // the recorder was loaded by the program
    std::vector<ModuleCall> calls;
    std::vector<std::string> problems;  // lines the recorder flagged or that did not parse
    std::vector<std::string> notes;     // the recorder's other "# " lines, without the "# "

    int Count(const std::string& name) const;
};

CallLog ParseCallLog(const std::string& text);
