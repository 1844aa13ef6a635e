// The remote service over Winsock: the raw SCPI socket (one command line per '\n') and VXI-11
// (port mapper on port 111, TCP and UDP; the core and abort channels on ports of their own), all
// on one thread with one select loop, for any number of clients up to a bound. A call that has
// to wait (a VXI-11 read with no answer yet, a lock held by another link) waits without holding
// up anyone else.
//
// Open, then Run on the serving thread until Stop, which any thread may call. The instrument is
// called only from the thread that runs Run and, taking turns with it, from the thread Run
// starts to step sweeps (Tick when SecondsToNextTick says).
#pragma once

#include "instrument.h"
#include "server_options.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace remote {

class RemoteService {
public:
    explicit RemoteService(Instrument& instrument);
    ~RemoteService();
    RemoteService(const RemoteService&) = delete;
    RemoteService& operator=(const RemoteService&) = delete;

    // Opens the sockets. False with a message when the raw socket cannot listen; VXI-11 that
    // cannot be served (port 111 taken) is told by Vxi11Summary and the raw socket serves alone.
    bool Open(const ServiceOptions& options, std::string& error);
    uint16_t Port() const;
    // For the start line: "VXI-11 on 127.0.0.1:111 (core channel port N)", or why it is not
    // served; empty when it was not asked for.
    std::string Vxi11Summary() const;
    bool Vxi11Served() const;

    // Serves until Stop; false (with a message) when waiting for the sockets failed.
    bool Run(std::string& error);
    void Stop();
    // Runs work on the serving thread between clients' requests and returns once it has run;
    // false when Run is not running (then or by the time the work's turn came: it did not run).
    // For other threads (the web server's).
    bool RunOnServingThread(const std::function<void()>& work);
    // Closes every socket (Run has returned).
    void Close();

private:
    struct State;
    std::unique_ptr<State> state_;
    std::atomic<bool> stop_{false};
};

}  // namespace remote
