// The command line of TavolinRemote.exe: [--port N] [--listen ADDRESS] [--vxi11 on|off]
// [--http PORT|off] [--help].
#pragma once

#include <cstdint>
#include <string>

struct ServerOptions {
    uint16_t port = 5025;              // 0: any free port, told on start
    std::string address = "127.0.0.1"; // IPv4, dotted decimal
    bool vxi11 = true;                 // VXI-11 beside the raw socket: port mapper on 111, core channel
    bool http = true;                  // the web page, on httpPort at the same address
    uint16_t httpPort = 8080;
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
