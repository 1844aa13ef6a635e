/*
 * Turns the text of command line values into service options and refuses what it cannot read.
 * ParseServerOptions splits the arguments into switch and value, finds the switch in a table and
 * hands the value to SetServiceOption, which picks the reader for that option. The readers check
 * the whole text before they write the caller's option, so a refused value leaves the earlier
 * setting in place.
 */
#include "server_options.h"

#include <algorithm>
#include <cstring>
#include <iterator>

const char SERVER_USAGE[] =
    "Usage: TavolinRemote.exe [--port N] [--listen ADDRESS] [--vxi11 on|off] [--http PORT|off]\n"
    "  --port N          TCP port to listen on, 0..65535 (default 5025; 0 picks a free one)\n"
    "  --listen ADDRESS  IPv4 address to listen on (default 127.0.0.1, this computer only)\n"
    "  --vxi11 on|off    VXI-11 (TCPIP::host::INSTR) beside the raw socket: port mapper on port\n"
    "                    111, TCP and UDP, at the same address (default on)\n"
    "  --http PORT|off   the instrument's web page on that TCP port at the same address\n"
    "                    (default 8080; 0 picks a free one)\n";

namespace {

// Dotted decimal IPv4 address: four numbers 0..255, no leading '+', at most three digits each.
bool ReadIpv4(const std::string& text, unsigned (&parts)[4])
{
    // Each pass after the first needs a dot, then one to three digits. The parts read before a
    // failure stay written, so callers use the array only on true.
    std::size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0 && (pos >= text.size() || text[pos++] != '.'))
            return false;
        const std::size_t start = pos;
        unsigned value = 0;
        // Stopping after three digits keeps value at 999 at most, so it cannot overflow; the
        // fourth digit of "1270.0.0.1" is then found where a dot must stand, and the text is
        // refused.
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3)
            value = value * 10 + unsigned(text[pos++] - '0');
        if (pos == start || value > 255)
            return false;
        parts[i] = value;
    }
    // Anything left over, as in "1.2.3.4.5", refuses the address.
    return pos == text.size();
}

}  // namespace

bool ParsePort(const std::string& text, uint16_t& port)
{
    // Five digits reach 99999 at most, so value cannot overflow before the range check: "65535"
    // passes, "65536" does not. Leading zeros count towards the five.
    if (text.empty() || text.size() > 5)
        return false;
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + unsigned(c - '0');
    }
    if (value > 65535)
        return false;
    port = static_cast<uint16_t>(value);
    return true;
}

bool ParseHttp(const std::string& text, bool& on, uint16_t& port)
{
    std::string lower = text;
    for (char& c : lower)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    // Turning the page off leaves port as it was.
    if (lower == "off") {
        on = false;
        return true;
    }
    if (!ParsePort(text, port))
        return false;
    on = true;
    return true;
}

bool ParseIpv4(const std::string& text, uint32_t& address)
{
    unsigned parts[4];
    if (!ReadIpv4(text, parts))
        return false;
    address = uint32_t(parts[0]) << 24 | uint32_t(parts[1]) << 16 | uint32_t(parts[2]) << 8 | uint32_t(parts[3]);
    return true;
}

bool IsLoopbackAddress(const std::string& address)
{
    unsigned parts[4];
    return ReadIpv4(address, parts) && parts[0] == 127;
}

namespace remote {

bool SetServiceOption(ServiceOptions& options, ServiceOption option, const std::string& value)
{
    switch (option) {
    case ServiceOption::Port:
        return ParsePort(value, options.port);
    case ServiceOption::Address: {
        unsigned parts[4];
        if (!ReadIpv4(value, parts))
            return false;
        // The text is kept as written; the parts only prove that it can be read.
        options.address = value;
        return true;
    }
    case ServiceOption::Vxi11:
        if (value != "on" && value != "off")
            return false;
        options.vxi11 = value == "on";
        return true;
    case ServiceOption::Http:
        return ParseHttp(value, options.http, options.httpPort);
    }
    return false;
}

}  // namespace remote

bool ParseServerOptions(int argc, char** argv, ServerOptions& options, std::string& error)
{
    // Each switch, what it sets, and what a value it cannot use is called.
    static const struct {
        const char* name;
        remote::ServiceOption option;
        const char* refusal;
    } SWITCHES[] = {
        {"--port", remote::ServiceOption::Port, "not a port number (0..65535): "},
        {"--listen", remote::ServiceOption::Address, "not an IPv4 address: "},
        {"--vxi11", remote::ServiceOption::Vxi11, "--vxi11 takes on or off: "},
        {"--http", remote::ServiceOption::Http, "--http takes a port number (0..65535) or off: "},
    };
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        std::string value;
        bool hasValue = false;
        // Splits "--port=5025" at the first '='. An empty value, as in "--port=", still counts as
        // given and is refused by its reader rather than replaced by the next argument.
        if (const std::size_t equals = name.find('='); name.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
            hasValue = true;
        }
        if (name == "--help" || name == "-h" || name == "/?") {
            options.help = true;
            continue;
        }
        const auto* known = std::find_if(std::begin(SWITCHES), std::end(SWITCHES),
                                         [&](const auto& s) { return name == s.name; });
        if (known == std::end(SWITCHES)) {
            error = "unknown argument: " + std::string(argv[i]);
            return false;
        }
        if (!hasValue) {
            if (i + 1 >= argc) {
                error = name + " needs a value";
                return false;
            }
            // Takes the next argument whatever it looks like, even another switch, and steps past
            // it.
            value = argv[++i];
        }
        // Options set by earlier arguments stay set when a later one is refused, and a switch
        // given twice keeps its last value.
        if (!remote::SetServiceOption(options, known->option, value)) {
            error = known->refusal + value;
            return false;
        }
    }
    return true;
}
