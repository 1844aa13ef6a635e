/*
 * Sorts the lines of a recorder's log into calls, notes and problems by their first character, and
 * counts the parsed calls by exact name.
 */
#include "call_log.h"

#include <sstream>

int CallLog::Count(const std::string& name) const
{
    int count = 0;
    for (const ModuleCall& call : calls)
        count += call.name == name;
    return count;
}

CallLog ParseCallLog(const std::string& text)
{
    CallLog log;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        if (line[0] == '#') {
            if (line.rfind("# recorder attached", 0) == 0)
                log.attached = true;
            else
                log.notes.push_back(line.substr(line.size() > 1 && line[1] == ' ' ? 2 : 1));
            continue;
        }
        ModuleCall call;
        // A line starting with '!' goes to problems whole without being parsed, like a line that
        // ParseCallLine rejects, so neither is lost.
        if (line[0] != '!' && ParseCallLine(line, call))
            log.calls.push_back(std::move(call));
        else
            log.problems.push_back(line);
    }
    return log;
}
