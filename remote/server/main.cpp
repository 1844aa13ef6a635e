// TavolinRemote.exe: serves the SCPI instrument over a raw TCP socket (newline-terminated lines)
// and VXI-11, through the remote service (remote_service.h) on this program's main thread, and
// its web page from a thread of its own, whose instrument calls run on the main thread too. Ctrl+C
// or closing the console stops the service; the sockets are closed and the module closed once
// before the program exits with 0.
#include <winsock2.h>
#include <windows.h>

#include "ortx_binding.h"
#include "remote_instrument.h"
#include "remote_service.h"
#include "scpi_instrument.h"
#include "server_options.h"
#include "version.h"
#include "web_host.h"
#include "web_server.h"

#include <cstdio>
#include <string>

namespace {

constexpr DWORD CLOSE_WAIT_MILLISECONDS = 4000;

remote::RemoteService* g_service = nullptr;  // what the console handler stops
HANDLE g_finished = nullptr;                 // set once the sockets and the module are closed

// Runs on the system's control thread. Returning from a close, logoff or shutdown event ends
// the process at once, so the handler waits there until the main loop has cleaned up.
BOOL WINAPI OnConsoleControl(DWORD type)
{
    g_service->Stop();
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT)
        WaitForSingleObject(g_finished, CLOSE_WAIT_MILLISECONDS);
    return TRUE;
}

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
    std::wstring reason = OrtxBindFailureText();  // why Ortelix.dll could not be used, if that was the cause
    if (reason.empty())
        reason = L"ORTX_Open gave no handle";
    return L"module not open (" + reason + L"); commands that need it answer -241 and try again";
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

    scpi::RemoteInstrument instrument(TAVOLIN_VERSION_TEXT);
    remote::ScpiInstrument port(instrument);
    remote::RemoteService service(port);
    g_service = &service;
    g_finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);

    if (!service.Open(options, error)) {
        Complain(error);
        service.Close();
        return 1;
    }

    instrument.OpenModule();
    web::WebServer webServer;
    std::string webSummary;
    if (options.http) {
        std::string webError;
        if (webServer.Open(options.address, options.httpPort, webError)) {
            std::string idn;
            instrument.Execute("*IDN?", idn);
            auto site = std::make_unique<web::WebSite>(
                web::GatherFacts(idn, options.address, service.Port(), service.Vxi11Served(), webServer.Port()),
                web::LoadPageFiles());
            const bool started = webServer.Start(std::move(site), [&](const web::InstrumentWork& work) {
                return service.RunOnServingThread([&] { work(instrument); });
            });
            webSummary = started ? "web page http://" + options.address + ":" + std::to_string(webServer.Port()) + "/"
                                 : "web page not served (no thread)";
        } else {
            webSummary = "web page not served (" + webError + ")";
        }
    }
    if (!IsLoopbackAddress(options.address))
        Say(Wide("WARNING: listening on " + options.address + " without any password: anyone who can reach this "
                                                              "address can drive the generator's outputs."));
    std::string where = options.address + ":" + std::to_string(service.Port()) + ", ";
    if (!service.Vxi11Summary().empty())
        where += service.Vxi11Summary() + ", ";
    if (!webSummary.empty())
        where += webSummary + ", ";
    Say(Wide("TavolinRemote listening on " + where) + ModuleSummary(instrument));

    const bool served = service.Run(error);
    if (!served)
        Complain(error);
    webServer.Stop();  // a call it waits for is given up now that Run has returned
    service.Close();
    instrument.CloseModule();
    Say(L"TavolinRemote stopped");
    SetEvent(g_finished);
    return served ? 0 : 1;
}
