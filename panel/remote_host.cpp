/*
 * Carries instrument calls from the network threads to the panel's thread through a single slot,
 * pending_. Call fills the slot, posts a message and sleeps on two events; RunPendingCall empties
 * the slot, runs the work and sets done_. Marshal offers that exchange to the service as an
 * instrument, and the web server gets it as a callback. Start must come before the first Call
 * because it sets panel_. Stop sets cancelled_, which nothing resets, so a stopped host does not
 * serve again.
 */
#include <winsock2.h>

#include "remote_host.h"

#include "remote_service.h"
#include "framework.h"
#include "resource.h"
#include "web_host.h"
#include "web_server.h"

#include <utility>

namespace {

constexpr DWORD THREAD_END_MS = 5000;  // the service checks for Stop every 100 ms

}

// The instrument as the serving thread reaches it: each call runs on the panel's thread.
class CRemoteHost::Marshal : public remote::Instrument {
public:
    explicit Marshal(CRemoteHost& host) : host_(host) {}

    bool Execute(std::string_view line, std::string& response, bool outputWaiting) override
    {
        bool answered = false;
        // The lambda may capture locals by reference because Call returns only when the work has
        // run or can no longer run. A withdrawn call gives an empty response and false.
        if (!host_.Call([&] { answered = host_.instrument_.Execute(line, response, outputWaiting); }))
            response.clear();
        return answered;
    }
    void LineTooLong() override
    {
        host_.Call([&] { host_.instrument_.LineTooLong(); });
    }
    uint8_t StatusByte(bool messageAvailable) override
    {
        // Zero is what the caller gets when the call is withdrawn.
        uint8_t status = 0;
        host_.Call([&] { status = host_.instrument_.StatusByte(messageAvailable); });
        return status;
    }
    void QueryError(int code) override
    {
        host_.Call([&] { host_.instrument_.Errors().Push(code); });
    }

private:
    CRemoteHost& host_;
};

CRemoteHost::CRemoteHost(ChannelModel& channels, std::string version)
    : instrument_(channels, "Tavolin", std::move(version)), marshal_(std::make_unique<Marshal>(*this)),
      service_(std::make_unique<remote::RemoteService>(*marshal_)),
      done_(CreateEventW(nullptr, FALSE, FALSE, nullptr)), cancelled_(CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
}

CRemoteHost::~CRemoteHost()
{
    Stop();
    if (done_ != nullptr)
        CloseHandle(done_);
    if (cancelled_ != nullptr)
        CloseHandle(cancelled_);
}

bool CRemoteHost::Start(HWND panel, const RemoteOptions& options, std::wstring& error)
{
    if (done_ == nullptr || cancelled_ == nullptr) {
        error = AfxFormatString(IDS_REMOTE_NO_EVENT, {std::to_wstring(GetLastError())});
        return false;
    }
    panel_ = panel;
    std::string serviceError;
    if (!service_->Open(options, serviceError)) {
        error.assign(serviceError.begin(), serviceError.end());
        service_->Close();
        return false;
    }
    thread_ = CreateThread(nullptr, 0, &CRemoteHost::Serve, this, 0, nullptr);
    if (thread_ == nullptr) {
        error = AfxFormatString(IDS_REMOTE_NO_THREAD, {std::to_wstring(GetLastError())});
        service_->Close();
        return false;
    }
    // The port is asked of the service because options may hold 0, for which a free port is picked
    // on opening.
    where_ = options.address + ":" + std::to_string(service_->Port());
    if (options.http)
        StartWeb(options);
    return true;
}

// A failure here leaves the raw socket serving and only fills webProblem_. web_ is set last, so
// Stop sees only a server that has started.
void CRemoteHost::StartWeb(const RemoteOptions& options)
{
    auto server = std::make_unique<web::WebServer>();
    if (!server->Open(options.address, options.httpPort, webProblem_))
        return;
    std::string idn;
    // Executed directly: Call would post to this same thread and then block it, so the message
    // would never be handled.
    instrument_.Execute("*IDN?", idn);
    auto site = std::make_unique<web::WebSite>(
        web::GatherFacts(idn, options.address, service_->Port(), service_->Vxi11Served(), server->Port()),
        web::LoadPageFiles());
    const bool started = server->Start(std::move(site), [this](const web::InstrumentWork& work) {
        return Call([&] { work(instrument_); });
    });
    if (!started) {
        webProblem_ = "no thread";
        return;
    }
    webPage_ = "http://" + options.address + ":" + std::to_string(server->Port()) + "/";
    web_ = std::move(server);
}

DWORD WINAPI CRemoteHost::Serve(void* self)
{
    std::string error;
    static_cast<CRemoteHost*>(self)->service_->Run(error);
    return 0;
}

bool CRemoteHost::Call(const std::function<void()>& work)
{
    // Held until the call is over, since there is one slot and one done_ event for all callers.
    std::lock_guard<std::mutex> caller(callers_);
    {
        // Stop sets cancelled_ under this mutex too. Either the check sees it, or the slot is
        // filled first and the wait below wakes on it.
        std::lock_guard<std::mutex> lock(mutex_);
        if (WaitForSingleObject(cancelled_, 0) == WAIT_OBJECT_0)
            return false;
        pending_ = &work;
    }
    if (PostMessageW(panel_, REMOTE_CALL_MESSAGE, 0, 0)) {
        const HANDLE events[2] = {done_, cancelled_};
        // With both events set, the lower index wins, so a call that has finished counts as run
        // even during Stop.
        if (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0)
            return true;
    }
    // Reached when the post failed or Stop cancelled the wait. If the slot still holds this work,
    // the panel has not taken it, and clearing it ensures it never runs.
    std::unique_lock<std::mutex> lock(mutex_);
    if (pending_ == &work) {
        pending_ = nullptr;
        return false;
    }
    // The panel took the call just before it was withdrawn: it finishes without waiting on us.
    lock.unlock();
    // The work lives in the caller's frame, so it must finish before returning. The wait also
    // consumes done_, which would otherwise release the next caller too early.
    WaitForSingleObject(done_, INFINITE);
    return true;
}

void CRemoteHost::RunPendingCall()
{
    const std::function<void()>* work = nullptr;
    {
        // Taking and clearing the slot in one locked step means a call runs once at most. The lock
        // is dropped before the work runs, so slow work does not hold it.
        std::lock_guard<std::mutex> lock(mutex_);
        work = pending_;
        pending_ = nullptr;
    }
    if (work == nullptr)
        return;  // withdrawn, or a message left over from a call already run
    (*work)();
    SetEvent(done_);
}

void CRemoteHost::Stop()
{
    // Also covers a host that never started and the destructor's call after an explicit Stop.
    if (thread_ == nullptr)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        SetEvent(cancelled_);
    }
    if (web_)
        web_->Stop();
    service_->Stop();
    const bool ended = WaitForSingleObject(thread_, THREAD_END_MS) == WAIT_OBJECT_0;
    CloseHandle(thread_);
    thread_ = nullptr;
    if (ended) {
        // Closed only once the thread has ended, because until then it may still be using the
        // sockets.
        service_->Close();
    } else {
        // Never seen; a thread still inside the service keeps it (and its sockets) to the end.
        service_.release();
    }
}
