/*
 * Turns module calls into text and log lines back into calls. Describe serves failure messages and
 * gives only the number of data bytes, while FormatCallLine writes them all so that ParseCallLine
 * can restore the call.
 */
#include "module_call.h"

#include <sstream>

std::string Describe(const ModuleCall& call)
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

std::string Describe(const std::vector<ModuleCall>& calls)
{
    std::string text;
    for (const ModuleCall& call : calls)
        text += "\n  " + Describe(call);
    return calls.empty() ? "(no calls)" : text;
}

std::string FormatCallLine(const ModuleCall& call)
{
    std::string line = call.name;
    for (int64_t arg : call.args)
        line += ' ' + std::to_string(arg);
    if (!call.data.empty()) {
        line += " :";
        static const char hex[] = "0123456789abcdef";
        for (uint8_t byte : call.data) {
            line += ' ';
            line += hex[byte >> 4];
            line += hex[byte & 15];
        }
    }
    return line;
}

bool ParseCallLine(const std::string& line, ModuleCall& call)
{
    // Clears what an earlier line left. When the result is false, the call may be partly filled.
    call = ModuleCall{};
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
            // stoul and stoll throw for a word that is no number or is out of range, which makes
            // the line invalid.
            return false;
        }
        // Conversion stops at the first foreign character: "12x" uses 2 of 3 characters and is
        // refused.
        if (used != word.size())
            return false;
    }
    return true;
}
