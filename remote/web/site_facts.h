// What the web site tells about the instrument and where it serves: gathered once when the
// service starts (the *IDN? fields, the computer's name, the listening addresses and ports).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace web {

struct SiteFacts {
    std::string manufacturer;  // the *IDN? fields
    std::string model;
    std::string serial;
    std::string version;
    std::string hostname;
    std::vector<std::string> addresses;  // IPv4 addresses the instrument answers on
    uint16_t rawPort = 0;                // the SCPI socket
    bool vxi11 = false;                  // VXI-11 served (port mapper on 111)
    uint16_t httpPort = 0;
    std::vector<std::string> ownNames;  // what a request's Host may name: addresses, names, localhost
};

// Splits an *IDN? answer into manufacturer, model, serial and version.
void ReadIdentity(const std::string& idn, SiteFacts& facts);

// The instrument address strings of one address: TCPIP::<a>::INSTR and TCPIP::<a>::inst0::INSTR
// when VXI-11 is served, then TCPIP::<a>::<port>::SOCKET.
std::vector<std::string> AddressStrings(const SiteFacts& facts, const std::string& address);

}  // namespace web
