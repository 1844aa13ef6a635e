// The web site over HTTP/1.1 on a thread of its own (Boost.Beast over Asio). Requests are read
// with the parser's limits (headers 16 KiB: 431, body 1 MiB: 413, malformed: 400); each
// connection has 10 s for a request (a slow client is closed, and never holds up the others);
// at 256 connections the longest-waiting idle one is closed for a new one. What touches the
// instrument runs through the site's gate.
//
// Open binds the port; Start serves until Stop, which closes every connection and joins the
// thread. The gate must not wait for this server (Stop may run while a call waits in it only
// when the gate gives up that call).
#pragma once

#include "web_site.h"

#include <cstdint>
#include <memory>
#include <string>

namespace web {

class WebServer {
public:
    WebServer();
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Listens on the IPv4 address and port (0 picks one); false with the reason, e.g.
    // "port 8080 on 127.0.0.1 is in use".
    bool Open(const std::string& address, uint16_t port, std::string& error);
    uint16_t Port() const;
    // Serves the site on the server's thread; false when the thread did not start.
    bool Start(std::unique_ptr<WebSite> site, InstrumentGate gate);
    void Stop();

    struct State;  // the server's sockets and thread, with its connections (web_server.cpp)

private:
    std::unique_ptr<State> state_;
};

}  // namespace web
