#define FD_SETSIZE 128
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "remote_service.h"

#include "line_splitter.h"
#include "record_marking.h"
#include "server.h"
#include "server_options.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <vector>

namespace remote {

namespace {

constexpr std::size_t MAX_CLIENTS = 32;
constexpr std::size_t MAX_RPC_CONNECTIONS = 32;
constexpr int RECEIVE_CHUNK = 65536;  // a long message (up to 1 MiB) comes in few reads
// A client that sends commands but does not read the answers is not read from again until it
// has taken them, so its answers never pile up without bound.
constexpr std::size_t MAX_UNSENT_BYTES = 64 * 1024;
constexpr uint64_t STOP_CHECK_MILLISECONDS = 100;
constexpr int MAX_DATAGRAM = 65536;

std::string SocketError(int code)
{
    return "Winsock error " + std::to_string(code);
}

struct Client {
    SOCKET socket;
    scpi::LineSplitter splitter;
    std::string unsent;
    bool closing = false;
};

struct RpcConnection {
    SOCKET socket;
    vxi11::Service service;
    vxi11::ConnectionId id;
    uint32_t localAddress;  // host order
    vxi11::RecordReader reader{vxi11::MAX_RECORD_BYTES};
    std::string unsent;
    bool closing = false;
};

// Sends what the socket takes now; false when the peer is gone.
bool Flush(SOCKET socket, std::string& unsent)
{
    while (!unsent.empty()) {
        const int sent = send(socket, unsent.data(), static_cast<int>(unsent.size()), 0);
        if (sent == SOCKET_ERROR)
            return WSAGetLastError() == WSAEWOULDBLOCK;
        unsent.erase(0, static_cast<std::size_t>(sent));
    }
    return true;
}

bool MakeNonBlocking(SOCKET socket)
{
    u_long nonBlocking = 1;
    return ioctlsocket(socket, FIONBIO, &nonBlocking) == 0;
}

// Takes one waiting connection; INVALID_SOCKET when none (or it failed).
SOCKET AcceptOne(SOCKET listener)
{
    SOCKET socket = accept(listener, nullptr, nullptr);
    if (socket == INVALID_SOCKET)
        return INVALID_SOCKET;
    if (!MakeNonBlocking(socket)) {
        closesocket(socket);
        return INVALID_SOCKET;
    }
    // Answers are small and the client waits for each: no waiting for more to send.
    BOOL noDelay = TRUE;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
    return socket;
}

// Opens a bound socket (TCP listening, or UDP); on failure INVALID_SOCKET with a message.
SOCKET OpenSocket(int type, uint32_t address, const std::string& addressText, uint16_t wanted, uint16_t& port,
                  std::string& error)
{
    SOCKET s = socket(AF_INET, type, type == SOCK_STREAM ? IPPROTO_TCP : IPPROTO_UDP);
    if (s == INVALID_SOCKET) {
        error = "cannot make a socket: " + SocketError(WSAGetLastError());
        return INVALID_SOCKET;
    }
    // No other program may take the same port beside us.
    BOOL exclusive = TRUE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(wanted);
    local.sin_addr.s_addr = htonl(address);
    const std::string where = addressText + ":" + std::to_string(wanted);
    if (bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        const int code = WSAGetLastError();
        if (code == WSAEADDRINUSE || code == WSAEACCES)
            error = "port " + std::to_string(wanted) + " on " + addressText + " is in use";
        else if (code == WSAEADDRNOTAVAIL)
            error = "address " + addressText + " does not belong to this computer";
        else
            error = "cannot listen on " + where + ": " + SocketError(code);
        closesocket(s);
        return INVALID_SOCKET;
    }
    int length = sizeof local;
    if ((type == SOCK_STREAM && listen(s, SOMAXCONN) != 0) || !MakeNonBlocking(s) ||
        getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        error = "cannot listen on " + where + ": " + SocketError(WSAGetLastError());
        closesocket(s);
        return INVALID_SOCKET;
    }
    port = ntohs(local.sin_port);
    return s;
}

void CloseSocket(SOCKET& s)
{
    if (s != INVALID_SOCKET)
        closesocket(s);
    s = INVALID_SOCKET;
}

uint64_t Now()
{
    return GetTickCount64();
}

// A call handed to the serving thread by another thread, which waits until it is done.
struct PostedCall {
    const std::function<void()>* work;
    bool done = false;
    bool ran = false;
};

}  // namespace

// Calls from other threads: queued, and the serving thread woken from its wait by a datagram to
// a socket of its own on the loopback address.
struct PostedCalls {
    std::mutex mutex;
    std::condition_variable finished;
    std::deque<PostedCall*> queue;
    bool running = false;
    SOCKET wake = INVALID_SOCKET;  // connected to itself

    void Open();
    void Close() { CloseSocket(wake); }
    bool Post(PostedCall& call);
    // Ends the serving thread's wait (any thread).
    void Wake()
    {
        if (wake != INVALID_SOCKET)
            send(wake, "w", 1, 0);
    }
    // Runs what is queued (the serving thread); with running false, drops it instead.
    void RunQueued();
    void SetRunning(bool value);
};

void PostedCalls::Open()
{
    uint16_t port = 0;
    std::string error;
    wake = OpenSocket(SOCK_DGRAM, INADDR_LOOPBACK, "127.0.0.1", 0, port, error);
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_port = htons(port);
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Without it the loop still runs the calls, at its 100 ms check.
    if (wake != INVALID_SOCKET && connect(wake, reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0)
        CloseSocket(wake);
}

bool PostedCalls::Post(PostedCall& call)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (!running)
        return false;
    queue.push_back(&call);
    Wake();
    finished.wait(lock, [&] { return call.done; });
    return call.ran;
}

void PostedCalls::RunQueued()
{
    if (wake != INVALID_SOCKET) {
        char drained[64];
        while (recv(wake, drained, sizeof drained, 0) > 0) {
        }
    }
    std::deque<PostedCall*> taken;
    {
        std::lock_guard<std::mutex> lock(mutex);
        taken.swap(queue);
    }
    for (PostedCall* call : taken) {
        (*call->work)();
        call->ran = true;
    }
    std::lock_guard<std::mutex> lock(mutex);
    for (PostedCall* call : taken)
        call->done = true;
    finished.notify_all();
}

void PostedCalls::SetRunning(bool value)
{
    std::lock_guard<std::mutex> lock(mutex);
    running = value;
    if (!running) {
        for (PostedCall* call : queue)
            call->done = true;
        queue.clear();
        finished.notify_all();
    }
}

struct RemoteService::State {
    explicit State(Instrument& i) : instrument(i), vxi11(i) {}

    Instrument& instrument;
    vxi11::Server vxi11;
    bool winsock = false;
    uint32_t address = 0;
    std::string addressText;
    SOCKET rawListener = INVALID_SOCKET;
    uint16_t rawPort = 0;
    bool vxi11Asked = false;
    std::string vxi11Problem;
    SOCKET mapperTcp = INVALID_SOCKET;
    SOCKET mapperUdp = INVALID_SOCKET;
    uint16_t mapperPort = 0;
    SOCKET coreListener = INVALID_SOCKET;
    uint16_t corePort = 0;
    SOCKET abortListener = INVALID_SOCKET;
    uint16_t abortPort = 0;
    std::list<Client> clients;
    std::list<RpcConnection> connections;
    vxi11::ConnectionId nextConnection = 1;
    std::vector<char> datagram;
    PostedCalls posted;

    // A running sweep is stepped by a thread of its own, which sleeps until a step is due: under
    // Wine a plain sleep costs far less than a wake of the sockets' wait. It and the serving loop
    // take turns at the instrument.
    std::mutex turn;
    HANDLE stepperWake = nullptr;  // auto-reset: a sweep may have started, or the stepper ends
    HANDLE stepper = nullptr;
    bool stepperIdle = false;  // waits for stepperWake (under turn)
    bool stepperEnds = false;  // (under turn)
    void StartStepper();
    void StopStepper();
    void WakeStepperForSweeps();
    static DWORD WINAPI StepSweeps(void* state);

    bool OpenVxi11(uint16_t mapperWanted);
    void AcceptClients();
    void AcceptRpc(SOCKET listener, vxi11::Service service);
    bool Receive(Client& client);
    bool Receive(RpcConnection& connection);
    void RunRecords(RpcConnection& connection);
    void AnswerDatagram();
    void DeliverWaitingReplies();

    // The steps of one turn of the serving loop, in order.
    // The sockets to wait on: every listener, and each connection that may be read or has
    // something to send.
    void Watch(fd_set& readable, fd_set& writable) const;
    // How long to wait: until a waiting VXI-11 call times out, or for ever when Stop and posted
    // calls wake the wait (else until the stop is next checked). nullptr: no time-out.
    timeval* WaitTime(timeval& time) const;
    // Accepts, reads and answers on the sockets select found ready.
    void Serve(const fd_set& readable);
    // Sends what each RPC connection has waiting.
    void FlushConnections();
    // Closes the connections that ended or failed; a VXI-11 one's links and lock go with it.
    void DropClosed();
};

bool RemoteService::State::OpenVxi11(uint16_t mapperWanted)
{
    std::string error;
    mapperTcp = OpenSocket(SOCK_STREAM, address, addressText, mapperWanted, mapperPort, error);
    if (mapperTcp == INVALID_SOCKET) {
        vxi11Problem = error;
        return false;
    }
    uint16_t udpPort = 0;
    std::string udpError;
    mapperUdp = OpenSocket(SOCK_DGRAM, address, addressText, mapperPort, udpPort, udpError);
    coreListener = OpenSocket(SOCK_STREAM, address, addressText, 0, corePort, error);
    if (coreListener != INVALID_SOCKET)
        abortListener = OpenSocket(SOCK_STREAM, address, addressText, 0, abortPort, error);
    if (coreListener == INVALID_SOCKET || abortListener == INVALID_SOCKET) {
        vxi11Problem = error;
        CloseSocket(mapperTcp);
        CloseSocket(mapperUdp);
        CloseSocket(coreListener);
        return false;
    }
    if (mapperUdp == INVALID_SOCKET)
        vxi11Problem = "UDP: " + udpError;  // served over TCP alone
    vxi11.SetPorts(corePort, abortPort);
    datagram.resize(MAX_DATAGRAM);
    return true;
}

void RemoteService::State::AcceptClients()
{
    for (SOCKET socket; (socket = AcceptOne(rawListener)) != INVALID_SOCKET;) {
        if (clients.size() >= MAX_CLIENTS) {
            closesocket(socket);
            continue;
        }
        clients.push_back(Client{socket, {}, {}, false});
    }
}

void RemoteService::State::AcceptRpc(SOCKET listener, vxi11::Service service)
{
    for (SOCKET socket; (socket = AcceptOne(listener)) != INVALID_SOCKET;) {
        sockaddr_in local{};
        int length = sizeof local;
        if (connections.size() >= MAX_RPC_CONNECTIONS ||
            getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
            closesocket(socket);
            continue;
        }
        connections.emplace_back();
        RpcConnection& connection = connections.back();
        connection.socket = socket;
        connection.service = service;
        connection.id = nextConnection++;
        connection.localAddress = ntohl(local.sin_addr.s_addr);
    }
}

// Reads what the client sent and runs every complete line; false when the client is gone.
bool RemoteService::State::Receive(Client& client)
{
    char buffer[RECEIVE_CHUNK];
    const int received = recv(client.socket, buffer, sizeof buffer, 0);
    if (received == 0)
        return false;
    if (received == SOCKET_ERROR)
        return WSAGetLastError() == WSAEWOULDBLOCK;
    for (const scpi::LinePiece& piece : client.splitter.Feed(buffer, static_cast<std::size_t>(received))) {
        if (piece.tooLong) {
            instrument.LineTooLong();
            continue;
        }
        std::string response;
        if (instrument.Execute(piece.line, response, !client.unsent.empty()))
            client.unsent += response + '\n';
    }
    return true;
}

// Reads record bytes; false when the peer is gone or sent a record over the bound.
bool RemoteService::State::Receive(RpcConnection& connection)
{
    char buffer[RECEIVE_CHUNK];
    const int received = recv(connection.socket, buffer, sizeof buffer, 0);
    if (received == 0)
        return false;
    if (received == SOCKET_ERROR)
        return WSAGetLastError() == WSAEWOULDBLOCK;
    if (!connection.reader.Feed(buffer, static_cast<std::size_t>(received)))
        return false;
    RunRecords(connection);
    return true;
}

// Runs the connection's complete records in order, up to one that has to wait.
void RemoteService::State::RunRecords(RpcConnection& connection)
{
    std::string record;
    while (!vxi11.Waiting(connection.id) && connection.reader.Next(record)) {
        std::string reply;
        if (vxi11.Handle(connection.service, connection.id, record, connection.localAddress, Now(), reply))
            connection.unsent += vxi11::FrameRecord(reply);
    }
}

void RemoteService::State::AnswerDatagram()
{
    sockaddr_in from{};
    int fromLength = sizeof from;
    const int received = recvfrom(mapperUdp, datagram.data(), MAX_DATAGRAM, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (received <= 0)
        return;
    std::string reply;
    // A datagram is one record; the port mapper never waits.
    if (vxi11.Handle(vxi11::Service::PortMapper, 0, std::string_view(datagram.data(), std::size_t(received)), address,
                     Now(), reply))
        sendto(mapperUdp, reply.data(), static_cast<int>(reply.size()), 0, reinterpret_cast<const sockaddr*>(&from),
               fromLength);
}

void RemoteService::State::DeliverWaitingReplies()
{
    for (vxi11::Answer& answer : vxi11.Poll(Now())) {
        for (RpcConnection& connection : connections) {
            if (connection.id == answer.connection) {
                connection.unsent += vxi11::FrameRecord(answer.reply);
                RunRecords(connection);
            }
        }
    }
}

RemoteService::RemoteService(Instrument& instrument) : state_(std::make_unique<State>(instrument)) {}

RemoteService::~RemoteService()
{
    Close();
}

bool RemoteService::Open(const ServiceOptions& options, std::string& error)
{
    State& s = *state_;
    WSADATA wsa;
    if (const int code = WSAStartup(MAKEWORD(2, 2), &wsa); code != 0) {
        error = "Winsock did not start: " + SocketError(code);
        return false;
    }
    s.winsock = true;
    s.addressText = options.address;
    if (!ParseIpv4(options.address, s.address)) {
        error = "not an IPv4 address: " + options.address;
        return false;
    }
    s.rawListener = OpenSocket(SOCK_STREAM, s.address, s.addressText, options.port, s.rawPort, error);
    if (s.rawListener == INVALID_SOCKET)
        return false;
    s.vxi11Asked = options.vxi11;
    if (options.vxi11)
        s.OpenVxi11(options.portMapperPort);
    s.posted.Open();
    return true;
}

uint16_t RemoteService::Port() const
{
    return state_->rawPort;
}

bool RemoteService::Vxi11Served() const
{
    return state_->mapperTcp != INVALID_SOCKET;
}

std::string RemoteService::Vxi11Summary() const
{
    const State& s = *state_;
    if (!s.vxi11Asked)
        return {};
    if (!Vxi11Served())
        return "VXI-11 not served (" + s.vxi11Problem + ")";
    std::string summary = "VXI-11 on " + s.addressText + ":" + std::to_string(s.mapperPort) + " (core channel port " +
                          std::to_string(s.corePort) + ")";
    if (!s.vxi11Problem.empty())
        summary += " over TCP only (" + s.vxi11Problem + ")";
    return summary;
}

void RemoteService::State::Watch(fd_set& readable, fd_set& writable) const
{
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_SET(rawListener, &readable);
    if (posted.wake != INVALID_SOCKET)
        FD_SET(posted.wake, &readable);
    for (SOCKET listener : {mapperTcp, mapperUdp, coreListener, abortListener})
        if (listener != INVALID_SOCKET)
            FD_SET(listener, &readable);
    for (const Client& client : clients) {
        if (client.unsent.size() < MAX_UNSENT_BYTES)
            FD_SET(client.socket, &readable);
        if (!client.unsent.empty())
            FD_SET(client.socket, &writable);
    }
    for (const RpcConnection& connection : connections) {
        // A connection whose next record waits its turn is not read. One whose call waits is,
        // so that its closing is seen and frees its links and lock at once.
        if (connection.unsent.size() < MAX_UNSENT_BYTES && !connection.reader.HasRecord())
            FD_SET(connection.socket, &readable);
        if (!connection.unsent.empty())
            FD_SET(connection.socket, &writable);
    }
}

timeval* RemoteService::State::WaitTime(timeval& time) const
{
    uint64_t wait = posted.wake != INVALID_SOCKET ? vxi11::NO_DEADLINE : STOP_CHECK_MILLISECONDS;
    if (stepper == nullptr && instrument.NeedsTicks())
        wait = Instrument::TICK_MILLISECONDS;
    const uint64_t deadline = vxi11.NextDeadline();
    if (deadline != vxi11::NO_DEADLINE) {
        const uint64_t now = Now();
        wait = std::min(wait, deadline > now ? deadline - now : 0);
    }
    if (wait == vxi11::NO_DEADLINE)
        return nullptr;
    time = timeval{static_cast<long>(wait / 1000), static_cast<long>(wait % 1000 * 1000)};
    return &time;
}

void RemoteService::State::StartStepper()
{
    stepperIdle = false;
    stepperEnds = false;
    stepperWake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (stepperWake != nullptr)
        stepper = CreateThread(nullptr, 0, StepSweeps, this, 0, nullptr);
}

void RemoteService::State::StopStepper()
{
    if (stepper != nullptr) {
        {
            std::lock_guard<std::mutex> lock(turn);
            stepperEnds = true;
        }
        SetEvent(stepperWake);
        WaitForSingleObject(stepper, INFINITE);
        CloseHandle(stepper);
        stepper = nullptr;
    }
    if (stepperWake != nullptr)
        CloseHandle(stepperWake);
    stepperWake = nullptr;
}

void RemoteService::State::WakeStepperForSweeps()
{
    if (stepperIdle && instrument.NeedsTicks()) {
        stepperIdle = false;
        SetEvent(stepperWake);
    }
}

DWORD WINAPI RemoteService::State::StepSweeps(void* state)
{
    State& s = *static_cast<State*>(state);
    for (;;) {
        double wait = -1.0;
        {
            std::lock_guard<std::mutex> lock(s.turn);
            if (s.stepperEnds)
                return 0;
            if (s.instrument.NeedsTicks()) {
                s.instrument.Tick();
                wait = s.instrument.SecondsToNextTick();
            } else {
                s.stepperIdle = true;
            }
        }
        if (wait < 0.0)
            WaitForSingleObject(s.stepperWake, INFINITE);
        else
            Sleep(static_cast<DWORD>(std::ceil(wait * 1000.0)));
    }
}

void RemoteService::State::Serve(const fd_set& readable)
{
    if (FD_ISSET(rawListener, &readable))
        AcceptClients();
    if (mapperTcp != INVALID_SOCKET && FD_ISSET(mapperTcp, &readable))
        AcceptRpc(mapperTcp, vxi11::Service::PortMapper);
    if (coreListener != INVALID_SOCKET && FD_ISSET(coreListener, &readable))
        AcceptRpc(coreListener, vxi11::Service::Core);
    if (abortListener != INVALID_SOCKET && FD_ISSET(abortListener, &readable))
        AcceptRpc(abortListener, vxi11::Service::Abort);
    if (mapperUdp != INVALID_SOCKET && FD_ISSET(mapperUdp, &readable))
        AnswerDatagram();
    for (Client& client : clients) {
        if (FD_ISSET(client.socket, &readable) && !Receive(client))
            client.closing = true;
        if (!client.closing && !Flush(client.socket, client.unsent))
            client.closing = true;
    }
    for (RpcConnection& connection : connections)
        if (FD_ISSET(connection.socket, &readable) && !Receive(connection))
            connection.closing = true;
}

void RemoteService::State::FlushConnections()
{
    for (RpcConnection& connection : connections)
        if (!connection.closing && !Flush(connection.socket, connection.unsent))
            connection.closing = true;
}

void RemoteService::State::DropClosed()
{
    for (auto it = clients.begin(); it != clients.end();) {
        if (it->closing) {
            closesocket(it->socket);
            it = clients.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = connections.begin(); it != connections.end();) {
        if (it->closing) {
            vxi11.Closed(it->id);
            closesocket(it->socket);
            it = connections.erase(it);
        } else {
            ++it;
        }
    }
}

void RemoteService::Stop()
{
    stop_ = true;
    state_->posted.Wake();
}

bool RemoteService::RunOnServingThread(const std::function<void()>& work)
{
    PostedCall call{&work};
    return state_->posted.Post(call);
}

bool RemoteService::Run(std::string& error)
{
    State& s = *state_;
    s.posted.SetRunning(true);
    s.StartStepper();
    struct Ending {
        State& s;
        ~Ending()
        {
            s.StopStepper();
            s.posted.SetRunning(false);
        }
    } ending{s};
    std::unique_lock<std::mutex> turn(s.turn);
    while (!stop_) {
        fd_set readable;
        fd_set writable;
        s.Watch(readable, writable);
        timeval time;
        timeval* timeout = s.WaitTime(time);
        turn.unlock();
        const int ready = select(0, &readable, &writable, nullptr, timeout);
        turn.lock();
        if (ready == SOCKET_ERROR) {
            error = "waiting for clients failed: " + SocketError(WSAGetLastError());
            return false;
        }
        if (ready > 0)
            s.Serve(readable);
        if (s.stepper == nullptr && s.instrument.NeedsTicks())
            s.instrument.Tick();  // without a thread of its own, a sweep steps at each turn
        s.DeliverWaitingReplies();
        s.posted.RunQueued();
        s.FlushConnections();
        s.DropClosed();
        s.WakeStepperForSweeps();
    }
    return true;
}

void RemoteService::Close()
{
    State& s = *state_;
    for (Client& client : s.clients)
        closesocket(client.socket);
    s.clients.clear();
    for (RpcConnection& connection : s.connections) {
        s.vxi11.Closed(connection.id);
        closesocket(connection.socket);
    }
    s.connections.clear();
    for (SOCKET* socket : {&s.rawListener, &s.mapperTcp, &s.mapperUdp, &s.coreListener, &s.abortListener})
        CloseSocket(*socket);
    s.posted.Close();
    if (s.winsock)
        WSACleanup();
    s.winsock = false;
}

}  // namespace remote
