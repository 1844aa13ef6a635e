// A bare TCP echo server, the baseline of the remote server's round-trip measurement: sends
// back every byte it receives, one client at a time. Listens on 127.0.0.1 at the port in argv[1]
// (0: any free one) and prints the port it got.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
        return 1;
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<u_short>(argc > 1 ? std::atoi(argv[1]) : 0));
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof local;
    if (listener == INVALID_SOCKET || bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        listen(listener, 4) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        std::fprintf(stderr, "tcp_echo: cannot listen (%d)\n", WSAGetLastError());
        return 1;
    }
    std::printf("echo listening on 127.0.0.1:%d\n", ntohs(local.sin_port));
    std::fflush(stdout);
    for (;;) {
        SOCKET client = accept(listener, nullptr, nullptr);
        if (client == INVALID_SOCKET)
            break;
        BOOL noDelay = TRUE;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
        char buffer[4096];
        int received;
        while ((received = recv(client, buffer, sizeof buffer, 0)) > 0) {
            int sent = 0;
            while (sent < received) {
                const int n = send(client, buffer + sent, received - sent, 0);
                if (n <= 0)
                    break;
                sent += n;
            }
        }
        closesocket(client);
    }
    closesocket(listener);
    WSACleanup();
    return 0;
}
