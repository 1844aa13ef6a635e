/*
 * Gathers the instrument's state by sending it query lines and cutting the answers apart, then
 * writes it as compact JSON. A query that brings no usable answer leaves its fields out or falls
 * back to a default, so the page still gets a document.
 */
#include "instrument_view.h"

#include "module_map.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <vector>

namespace web {

namespace {

using nlohmann::json;

// A separator inside double quotes does not split: "A,B",C gives "A,B" and C. The quotes stay on
// the parts, for Unquoted to remove.
std::vector<std::string> SplitAnswers(const std::string& response, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    bool quoted = false;
    // Runs one step past the end so that the last part is pushed too; an empty response therefore
    // gives one empty part.
    for (std::size_t i = 0; i <= response.size(); ++i) {
        if (i < response.size() && response[i] == '"')
            quoted = !quoted;
        if (i == response.size() || (response[i] == separator && !quoted)) {
            parts.push_back(response.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

std::string Unquoted(const std::string& text)
{
    // The size check keeps a lone quote from counting as both the opening and the closing one.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        return text.substr(1, text.size() - 2);
    return text;
}

json Waveforms(scpi::RemoteInstrument& instrument)
{
    json names = json::array({"SIN", "SQU", "RAMP", "TRI"});
    std::string response;
    if (instrument.Defines("DATA:CAT?") && instrument.Execute("DATA:CAT?", response) && !response.empty()) {
        names = json::array();
        for (const std::string& name : SplitAnswers(response, ','))
            names.push_back(Unquoted(name));
    }
    return names;
}

}  // namespace

std::string StateJson(scpi::RemoteInstrument& instrument)
{
    json channels = json::array();
    for (int source = 1; source <= CHANNEL_COUNT; ++source) {
        const std::string n = std::to_string(source);
        std::string response;
        // FREQ? is taken under SOURn, where FUNC? left the SCPI path; the colon before OUTP goes
        // back to the root.
        instrument.Execute("SOUR" + n + ":FUNC?;FREQ?;:OUTP" + n + "?", response);
        const std::vector<std::string> answers = SplitAnswers(response, ';');
        json channel = {{"source", "SOURce" + n}};
        // Three queries must give three answers; with any other count the channel carries only its
        // source, since the positions could not be trusted to match.
        if (answers.size() == 3) {
            channel["function"] = Unquoted(answers[0]);
            channel["frequency"] = std::atol(answers[1].c_str());
            channel["output"] = answers[2] == "1";
            std::string table;
            // Compares the answer as received, before Unquoted, and asks Defines first so the
            // table query is sent only where it exists.
            if (answers[0] == "ARB" && instrument.Defines("FUNC:ARB?") &&
                instrument.Execute("SOUR" + n + ":FUNC:ARB?", table))
                channel["table"] = Unquoted(table);
        }
        channels.push_back(channel);
    }
    const json state = {
        {"channels", channels},
        {"waveforms", Waveforms(instrument)},
        {"status",
         {{"esr", instrument.Status().Events()},
          {"errors", instrument.Errors().Size()},
          {"module", instrument.ModuleIsOpen()}}},
    };
    // With the replace handler, invalid UTF-8 in an answer becomes U+FFFD; the default handler
    // would throw.
    return state.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string RunLineJson(scpi::RemoteInstrument& instrument, std::string_view line)
{
    std::string response;
    const bool answered = instrument.Execute(line, response);
    return json{{"answered", answered}, {"response", answered ? response : ""}}.dump(-1, ' ', false,
                                                                                     json::error_handler_t::replace);
}

}  // namespace web
