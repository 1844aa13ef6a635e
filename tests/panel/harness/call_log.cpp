#include "call_log.h"

#include <sstream>

std::string Describe(const LoggedCall& call)
{
    std::ostringstream out;
    out << call.name << '(';
    for (size_t i = 0; i < call.args.size(); ++i)
        out << (i ? ", " : "") << call.args[i];
    if (!call.data.empty())
        out << ", <" << call.data.size() << " bytes>";
    out << ')';
    return out.str();
}

std::string Describe(const std::vector<LoggedCall>& calls)
{
    std::string text;
    for (const LoggedCall& call : calls)
        text += "\n  " + Describe(call);
    return calls.empty() ? "(no calls)" : text;
}

int CallLog::Count(const std::string& name) const
{
    int count = 0;
    for (const LoggedCall& call : calls)
        count += call.name == name;
    return count;
}

namespace {

bool ParseCall(const std::string& line, LoggedCall& call)
{
    std::istringstream in(line);
    if (!(in >> call.name) || call.name.rfind("ORTX_", 0) != 0)
        return false;
    std::string word;
    bool bytes = false;
    while (in >> word) {
        if (word == ":") {
            bytes = true;
            continue;
        }
        size_t used = 0;
        try {
            if (bytes) {
                unsigned long value = std::stoul(word, &used, 16);
                if (value > 255)
                    return false;
                call.data.push_back(uint8_t(value));
            } else {
                call.args.push_back(std::stoll(word, &used, 10));
            }
        } catch (...) {
            return false;
        }
        if (used != word.size())
            return false;
    }
    return true;
}

}  // namespace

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
            log.attached = log.attached || line.rfind("# recorder attached", 0) == 0;
            continue;
        }
        LoggedCall call;
        if (line[0] != '!' && ParseCall(line, call))
            log.calls.push_back(std::move(call));
        else
            log.problems.push_back(line);
    }
    return log;
}
