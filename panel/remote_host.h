// The remote service inside the panel: the SCPI instrument on the panel's channel model, served
// over the raw socket and VXI-11 by a thread of its own. Every instrument call is handed to the
// panel's thread: the serving thread posts REMOTE_CALL_MESSAGE to the panel and waits; the panel
// runs the call (RunPendingCall) while handling that message, also from inside a message box's
// loop. So every module call and every control change stays on the panel's thread, and the
// panel's thread never waits for the network.
//
// The web page's server (its own thread) hands its calls to the panel's thread the same way.
//
// Stop, on the panel's thread, withdraws a call still waiting for it, stops the web server and
// the service, waits (bounded) for the thread and closes the sockets; the module is the panel's
// to close.
#pragma once

#include "remote_instrument.h"
#include "remote_options.h"

#include <windows.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace remote {
class RemoteService;
}
namespace web {
class WebServer;
}

constexpr UINT REMOTE_CALL_MESSAGE = WM_APP + 1;

class CRemoteHost {
public:
    CRemoteHost(ChannelModel& channels, std::string version);
    ~CRemoteHost();
    CRemoteHost(const CRemoteHost&) = delete;
    CRemoteHost& operator=(const CRemoteHost&) = delete;

    // Opens the sockets and starts serving; calls are posted to panel. False with the reason.
    bool Start(HWND panel, const RemoteOptions& options, std::wstring& error);
    // "127.0.0.1:5025": where the raw socket listens.
    std::string Where() const { return where_; }
    // "http://127.0.0.1:8080/" while the web page is served, else empty.
    std::string WebPage() const { return webPage_; }
    // Why the web page is not served ("port 8080 on 127.0.0.1 is in use"); empty when it is, or
    // was not asked for.
    std::string WebProblem() const { return webProblem_; }
    // Runs the call the serving thread is waiting on, if any (the panel's thread).
    void RunPendingCall();
    // The panel changed a channel or the module's state (the panel's thread).
    void PanelChanged() { instrument_.ModelChanged(); }
    // While a sweep runs, the panel's timer calls Tick at least every SWEEP_TICK_MS.
    bool Sweeping() const { return instrument_.Sweeping(); }
    void Tick() { instrument_.Tick(); }
    void Stop();

private:
    class Marshal;
    // Hands work to the panel's thread and waits until it has run; false when it was withdrawn.
    bool Call(const std::function<void()>& work);
    static DWORD WINAPI Serve(void* self);
    void StartWeb(const RemoteOptions& options);

    scpi::RemoteInstrument instrument_;
    std::unique_ptr<Marshal> marshal_;
    std::unique_ptr<remote::RemoteService> service_;
    std::unique_ptr<web::WebServer> web_;
    HWND panel_ = nullptr;
    HANDLE thread_ = nullptr;
    HANDLE done_ = nullptr;       // auto-reset: the panel ran the pending call
    HANDLE cancelled_ = nullptr;  // manual-reset: no more calls are run
    std::mutex mutex_;
    std::mutex callers_;  // one call at a time, from the serving thread or the web server's
    const std::function<void()>* pending_ = nullptr;
    std::string where_;
    std::string webPage_;
    std::string webProblem_;
};
