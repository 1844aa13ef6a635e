// VirtualModule.exe: plays the generator module for our Ortelix.dll. One copy runs at a time:
// a second start brings the running copy's window forward and ends. Its outputs are heard on the
// default output device and, with --record, written to a WAV file (see sound_options.h).
#include "sound_options.h"
#include "link_protocol.h"
#include "link_security.h"
#include "module_window.h"
#include "pipe_server.h"
#include "sound_player.h"
#include "speaker_process.h"
#include "texts.h"

#include <windows.h>
#include <shellapi.h>

#include <vector>

using namespace vmod;

namespace {

// The program's exit codes.
enum ExitCode : int {
    EXIT_CLOSED = 0,           // the window was closed
    EXIT_ALREADY_RUNNING = 2,  // another copy holds the pipe's name; its window was brought forward
    EXIT_NO_PIPE = 3,          // the pipe could not be created
    EXIT_NO_WINDOW = 4,        // the window could not be created
    EXIT_NO_NAME_LOCK = 5,     // the name mutex could not be created
    EXIT_BAD_ARGUMENTS = 6,    // the command line could not be used; a message box said why
};

std::vector<std::wstring> Arguments()
{
    std::vector<std::wstring> arguments;
    int count = 0;
    if (wchar_t** list = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 1; i < count; ++i)
            arguments.emplace_back(list[i]);
        LocalFree(list);
    }
    return arguments;
}

}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show)
{
    const std::vector<std::wstring> arguments = Arguments();
    if (!arguments.empty() && arguments[0] == SPEAKER_SWITCH)
        return RunSpeaker(arguments);
    AppOptions options;
    std::wstring mistake;
    if (!ParseOptions(arguments, &options, &mistake)) {
        ShowMessage(nullptr, IDS_ARGUMENT_MISTAKE, MB_OK | MB_ICONERROR, {mistake, OptionsUsage()});
        return EXIT_BAD_ARGUMENTS;
    }
    CurrentUserOnly security;
    HANDLE nameLock = CreateMutexW(security.Attributes(), FALSE, LINK_MUTEX_NAME);
    if (nameLock == nullptr) {
        ShowMessage(nullptr, IDS_START_FAILED, MB_OK | MB_ICONERROR);
        return EXIT_NO_NAME_LOCK;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        if (HWND other = FindWindowW(MODULE_WINDOW_CLASS, nullptr)) {
            ShowWindow(other, SW_RESTORE);
            SetForegroundWindow(other);
        }
        CloseHandle(nameLock);
        return EXIT_ALREADY_RUNNING;
    }

    // The window comes first, so that whoever finds the pipe answering also finds the window.
    ModuleHost host(ElapsedTicks);
    // The device is held by a second copy of the program, the speaker (speaker_link.h).
    SpeakerProcess speaker;
    const auto open = [&speaker](std::wstring* why) { return speaker.Open(why); };
    const auto watch = [&speaker](HANDLE changed) { return speaker.Watch(changed); };
    SoundPlayer sound(host, options, open, watch);
    ModuleWindow window(host, &sound);
    if (!window.Create(instance, show)) {
        CloseHandle(nameLock);
        return EXIT_NO_WINDOW;
    }
    // The sound starts before any client can change the outputs, so a recording holds them all.
    sound.Start();
    PipeServer server(host);
    if (!server.Start()) {
        ShowMessage(window.Handle(), IDS_NO_PIPE, MB_OK | MB_ICONERROR);
        CloseHandle(nameLock);
        return EXIT_NO_PIPE;
    }

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    server.Stop();
    sound.Stop();
    CloseHandle(nameLock);
    return EXIT_CLOSED;
}
