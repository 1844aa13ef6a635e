// The remote service's options and the one reader of their values. TavolinRemote.exe's command
// line ([--port N] [--listen ADDRESS] [--vxi11 on|off] [--http PORT|off] [--help]) and the
// panel's (/remote:PORT, /listen:ADDRESS, /vxi11:on|off, /http:PORT|off) set them through
// SetServiceOption, each with its own switches. Portable.
#pragma once

#include <cstdint>
#include <string>

namespace remote {

struct ServiceOptions {
    std::string address = "127.0.0.1";  // IPv4, dotted decimal: both the raw socket and VXI-11
    uint16_t port = 5025;               // raw socket; 0 picks a free one, told on start
    bool vxi11 = true;                  // VXI-11 beside the raw socket: port mapper on 111, core channel
    uint16_t portMapperPort = 111;
    bool http = true;  // the web page, on httpPort at the same address
    uint16_t httpPort = 8080;
};

// What a value given on a command line sets.
enum class ServiceOption { Port,
                           Address,
                           Vxi11,
                           Http };

// Sets the option from its value as written; false, and the options unchanged, when the value
// cannot be used (a port 0..65535, a dotted decimal IPv4 address, on or off, a port or off).
bool SetServiceOption(ServiceOptions& options, ServiceOption option, const std::string& value);

}  // namespace remote

struct ServerOptions : remote::ServiceOptions {
    bool help = false;
};

// Reads the arguments after the program name; on a bad one returns false with a message.
bool ParseServerOptions(int argc, char** argv, ServerOptions& options, std::string& error);

// Reads a port number, 0..65535, in at most five digits.
bool ParsePort(const std::string& text, uint16_t& port);

// Reads a dotted decimal IPv4 address (four numbers 0..255) into host byte order.
bool ParseIpv4(const std::string& text, uint32_t& address);

// Reads "PORT" or "off" (in any case) for the web page's port.
bool ParseHttp(const std::string& text, bool& on, uint16_t& port);

// True for an address in 127.0.0.0/8, which only this computer can reach.
bool IsLoopbackAddress(const std::string& address);

extern const char SERVER_USAGE[];
