/*
 * Splits the instrument's identification answer into its fields and builds the address strings for
 * one address.
 */
#include "site_facts.h"

namespace web {

void ReadIdentity(const std::string& idn, SiteFacts& facts)
{
    std::string* fields[] = {&facts.manufacturer, &facts.model, &facts.serial, &facts.version};
    std::size_t start = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // The fourth field takes the rest, further commas included. With no comma left, start
        // moves past the end and later fields become empty: "A,B" sets it to 4, beyond the size of
        // 3, so serial and version are "".
        const std::size_t comma = i < 3 ? idn.find(',', start) : std::string::npos;
        *fields[i] = start <= idn.size() ? idn.substr(start, comma == std::string::npos ? std::string::npos : comma - start) : "";
        start = comma == std::string::npos ? idn.size() + 1 : comma + 1;
    }
}

std::vector<std::string> AddressStrings(const SiteFacts& facts, const std::string& address)
{
    std::vector<std::string> strings;
    if (facts.vxi11) {
        strings.push_back("TCPIP::" + address + "::INSTR");
        strings.push_back("TCPIP::" + address + "::inst0::INSTR");
    }
    strings.push_back("TCPIP::" + address + "::" + std::to_string(facts.rawPort) + "::SOCKET");
    return strings;
}

}  // namespace web
