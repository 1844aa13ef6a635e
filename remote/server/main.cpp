// TavolinRemote.exe: serves the SCPI instrument on a TCP port, newline-terminated, to any number
// of clients up to MAX_CLIENTS. One thread runs everything: a select loop reads each client's
// bytes, cuts them into lines and runs each line on the one instrument, in arrival order, and
// queues the response for the client that asked. Ctrl+C or closing the console ends the loop;
// the sockets are closed and the module closed once before the program exits with 0.
#define FD_SETSIZE 128
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "ortx_binding.h"
#include "line_splitter.h"
#include "remote_instrument.h"
#include "server_options.h"
#include "version.h"

#include <atomic>
#include <cstdio>
#include <list>
#include <string>

namespace {

constexpr std::size_t MAX_CLIENTS = 32;
constexpr int RECEIVE_CHUNK = 4096;
// A client that sends commands but does not read the answers is not read from again until it
// has taken them, so its answers never pile up without bound.
constexpr std::size_t MAX_UNSENT_BYTES = 64 * 1024;
constexpr long STOP_CHECK_MICROSECONDS = 100 * 1000;
constexpr DWORD CLOSE_WAIT_MILLISECONDS = 4000;

std::atomic<bool> g_stop{false};
HANDLE g_finished = nullptr;   // set once the sockets and the module are closed

// Runs on the system's control thread. Returning from a close, logoff or shutdown event ends
// the process at once, so the handler waits there until the main loop has cleaned up.
BOOL WINAPI OnConsoleControl(DWORD type)
{
    g_stop = true;
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT)
        WaitForSingleObject(g_finished, CLOSE_WAIT_MILLISECONDS);
    return TRUE;
}

struct Client {
    SOCKET socket;
    scpi::LineSplitter splitter;
    std::string unsent;
    bool closing = false;
};

// One line on stdout: to a console as UTF-16, so any text shows; to a pipe or file as UTF-8.
void Say(const std::wstring& line)
{
    const std::wstring text = line + L"\n";
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    DWORD written = 0;
    if (GetConsoleMode(out, &mode)) {
        WriteConsoleW(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        return;
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &bytes[0], size, nullptr, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

std::wstring Wide(const std::string& ascii)
{
    return std::wstring(ascii.begin(), ascii.end());
}

void Complain(const std::string& line)
{
    std::fputs(("TavolinRemote: " + line + "\n").c_str(), stderr);
    std::fflush(stderr);
}

std::string SocketError(int code)
{
    return "Winsock error " + std::to_string(code);
}

std::wstring ModuleSummary(const scpi::RemoteInstrument& instrument)
{
    switch (instrument.LastOpen()) {
    case scpi::ModuleState::Open:
        return L"module open";
    case scpi::ModuleState::InitializeFailed:
        return L"module not open (ORTX_Initialize status " + std::to_wstring(instrument.LastOpenStatus()) +
               L"); commands that need it answer -240 and try again";
    case scpi::ModuleState::Refused:
        break;
    }
    std::wstring reason = OrtxBindFailureText();   // why Ortelix.dll could not be used, if that was the cause
    if (reason.empty())
        reason = L"ORTX_Open gave no handle";
    return L"module not open (" + reason + L"); commands that need it answer -241 and try again";
}

// Sends what the socket takes now; false when the client is gone.
bool Flush(Client& client)
{
    while (!client.unsent.empty()) {
        const int sent = send(client.socket, client.unsent.data(), static_cast<int>(client.unsent.size()), 0);
        if (sent == SOCKET_ERROR)
            return WSAGetLastError() == WSAEWOULDBLOCK;
        client.unsent.erase(0, static_cast<std::size_t>(sent));
    }
    return true;
}

// Reads what the client sent and runs every complete line; false when the client is gone.
bool Receive(Client& client, scpi::RemoteInstrument& instrument)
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
        if (instrument.Execute(piece.line, response))
            client.unsent += response + '\n';
    }
    return true;
}

void Accept(SOCKET listener, std::list<Client>& clients)
{
    for (;;) {
        SOCKET socket = accept(listener, nullptr, nullptr);
        if (socket == INVALID_SOCKET)
            return;   // WSAEWOULDBLOCK: none waiting; anything else ends with this client
        if (clients.size() >= MAX_CLIENTS) {
            closesocket(socket);
            continue;
        }
        u_long nonBlocking = 1;
        BOOL noDelay = TRUE;
        if (ioctlsocket(socket, FIONBIO, &nonBlocking) != 0) {
            closesocket(socket);
            continue;
        }
        // Answers are small and the client waits for each: no waiting for more to send.
        setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
        clients.push_back(Client{socket, {}, {}, false});
    }
}

// Opens the listening socket; on failure returns INVALID_SOCKET with a message.
SOCKET Listen(const ServerOptions& options, uint16_t& port, std::string& error)
{
    uint32_t address = 0;
    ParseIpv4(options.address, address);
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) {
        error = "cannot make a socket: " + SocketError(WSAGetLastError());
        return INVALID_SOCKET;
    }
    // No other program may take the same port beside us.
    BOOL exclusive = TRUE;
    setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(options.port);
    local.sin_addr.s_addr = htonl(address);
    const std::string where = options.address + ":" + std::to_string(options.port);
    if (bind(listener, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        const int code = WSAGetLastError();
        if (code == WSAEADDRINUSE)
            error = "port " + std::to_string(options.port) + " on " + options.address + " is in use";
        else if (code == WSAEADDRNOTAVAIL)
            error = "address " + options.address + " does not belong to this computer";
        else
            error = "cannot listen on " + where + ": " + SocketError(code);
        closesocket(listener);
        return INVALID_SOCKET;
    }
    u_long nonBlocking = 1;
    int length = sizeof local;
    if (listen(listener, SOMAXCONN) != 0 || ioctlsocket(listener, FIONBIO, &nonBlocking) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        error = "cannot listen on " + where + ": " + SocketError(WSAGetLastError());
        closesocket(listener);
        return INVALID_SOCKET;
    }
    port = ntohs(local.sin_port);
    return listener;
}

// Serves until stopped; returns false if the wait for sockets itself failed.
bool Serve(SOCKET listener, scpi::RemoteInstrument& instrument, std::list<Client>& clients)
{
    while (!g_stop) {
        fd_set readable;
        fd_set writable;
        FD_ZERO(&readable);
        FD_ZERO(&writable);
        FD_SET(listener, &readable);
        for (Client& client : clients) {
            if (client.unsent.size() < MAX_UNSENT_BYTES)
                FD_SET(client.socket, &readable);
            if (!client.unsent.empty())
                FD_SET(client.socket, &writable);
        }
        timeval timeout{0, STOP_CHECK_MICROSECONDS};
        const int ready = select(0, &readable, &writable, nullptr, &timeout);
        if (ready == SOCKET_ERROR) {
            Complain("waiting for clients failed: " + SocketError(WSAGetLastError()));
            return false;
        }
        if (ready == 0)
            continue;
        if (FD_ISSET(listener, &readable))
            Accept(listener, clients);
        for (Client& client : clients) {
            if (FD_ISSET(client.socket, &readable) && !Receive(client, instrument))
                client.closing = true;
            if (!client.closing && !Flush(client))
                client.closing = true;
        }
        for (auto it = clients.begin(); it != clients.end();) {
            if (it->closing) {
                closesocket(it->socket);
                it = clients.erase(it);
            } else {
                ++it;
            }
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    ServerOptions options;
    std::string error;
    if (!ParseServerOptions(argc, argv, options, error)) {
        Complain(error);
        std::fputs(SERVER_USAGE, stderr);
        return 2;
    }
    if (options.help) {
        std::fputs(SERVER_USAGE, stdout);
        return 0;
    }

    g_finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);

    WSADATA wsa;
    if (const int code = WSAStartup(MAKEWORD(2, 2), &wsa); code != 0) {
        Complain("Winsock did not start: " + SocketError(code));
        return 1;
    }
    uint16_t port = 0;
    SOCKET listener = Listen(options, port, error);
    if (listener == INVALID_SOCKET) {
        Complain(error);
        WSACleanup();
        return 1;
    }

    scpi::RemoteInstrument instrument(TAVOLIN_VERSION_TEXT);
    instrument.OpenModule();
    if (!IsLoopbackAddress(options.address))
        Say(Wide("WARNING: listening on " + options.address + " without any password: anyone who can reach this "
                 "address can drive the generator's outputs."));
    Say(Wide("TavolinRemote listening on " + options.address + ":" + std::to_string(port) + ", ") + ModuleSummary(instrument));

    std::list<Client> clients;
    const bool served = Serve(listener, instrument, clients);

    for (Client& client : clients)
        closesocket(client.socket);
    closesocket(listener);
    instrument.CloseModule();
    WSACleanup();
    Say(L"TavolinRemote stopped");
    SetEvent(g_finished);
    return served ? 0 : 1;
}
