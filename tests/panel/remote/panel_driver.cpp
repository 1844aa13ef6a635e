// For the remote panel tests: starts Tavolin.exe (argv[1]) with the command line argv[3..] and
// the recorder's failure list argv[2] ("-" for none), on the tests' desktop, then works its
// panel through window messages as stdin asks, one command a line. Every answer line starts
// with "= "; other output (a harness failure) is not an answer.
//   caption | text ID | set ID TEXT | click ID | post ID | flush | wave CH | fields CH
//   dialog MS | closedialog | statics | screenshot NAME | close | running | quit
// fields prints the five texts joined by '|'; dialog the caption and text of a box on top
// (waiting up to MS), or "none"; statics the texts of the panel's own static controls (for a
// box found in place of the panel); close asks the panel to
// end (as 終了 does) and prints "exit CODE" or "running".
#include "panel_program.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

std::wstring Wide(const std::string& utf8)
{
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring wide(size_t(size > 0 ? size : 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), size);
    return wide;
}

void Answer(const std::string& text)
{
    std::string line = "= " + text;
    for (char& c : line)
        if (c == '\r' || c == '\n')
            c = ' ';
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

BOOL CALLBACK CollectStaticTexts(HWND window, LPARAM param)
{
    wchar_t name[32] = {};
    GetClassNameW(window, name, 32);
    if (std::wstring(name) == L"Static") {
        wchar_t text[512] = {};
        GetWindowTextW(window, text, 512);
        *reinterpret_cast<std::wstring*>(param) += std::wstring(text) + L"|";
    }
    return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3) {
        Answer("error usage: panel_driver EXE FAILURES|- [ARGUMENTS...]");
        return 2;
    }
    PanelProgram panel;
    for (int i = 3; i < argc; ++i)
        panel.arguments += (i > 3 ? L" " : L"") + std::wstring(argv[i]);
    const std::wstring failures = argv[2];
    if (!panel.Start(argv[1], failures == L"-" ? std::string() : Narrow(failures))) {
        Answer("error no panel");
        return 1;
    }
    Answer("panel " + Narrow(panel.Text(panel.Panel())));

    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, stdin) != nullptr) {
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        std::istringstream words(line);
        std::string command;
        words >> command;
        int number = 0;
        if (command == "caption") {
            Answer(Narrow(panel.Text(panel.Panel())));
        } else if (command == "text" && words >> number) {
            Answer(Narrow(panel.Text(number)));
        } else if (command == "set" && words >> number) {
            std::string text;
            std::getline(words, text);
            if (!text.empty() && text[0] == ' ')
                text.erase(0, 1);
            Answer(panel.SetText(number, Wide(text)) ? "ok" : "error");
        } else if (command == "click" && words >> number) {
            Answer(panel.Click(number) ? "ok" : "error");
        } else if (command == "post" && words >> number) {
            Answer(panel.PostClick(number) ? "ok" : "error");
        } else if (command == "flush") {
            Answer(panel.Flush() ? "ok" : "error");
        } else if (command == "wave" && words >> number) {
            Answer(std::to_string(panel.CheckedWave(number)));
        } else if (command == "fields" && words >> number) {
            const DigitFields fields = panel.Fields(number);
            std::string joined;
            for (size_t i = 0; i < fields.size(); ++i)
                joined += (i > 0 ? "|" : "") + Narrow(fields[i]);
            Answer(joined);
        } else if (command == "dialog" && words >> number) {
            const SeenDialog box = panel.WaitForDialog(DWORD(number));
            Answer(box.window ? Narrow(box.caption) + "|" + Narrow(box.text) : "none");
        } else if (command == "closedialog") {
            const SeenDialog box = panel.FindDialog();
            Answer(box.window && panel.CloseDialog(box) ? "ok" : "error");
        } else if (command == "statics") {
            std::wstring texts;
            EnumChildWindows(panel.Panel(), CollectStaticTexts, reinterpret_cast<LPARAM>(&texts));
            Answer(Narrow(texts));
        } else if (command == "screenshot" && words >> command) {
            Answer(SaveScreenshot(Wide(command), {panel.Panel()}) ? Narrow(ArtifactPath(Wide(command))) : "error");
        } else if (command == "close") {
            DWORD code = 0;
            const bool posted = panel.PostCommand(WM_COMMAND, IDCANCEL);
            Answer(posted && panel.WaitForExit(PanelProgram::EXIT_MS, code) ? "exit " + std::to_string(code) : "running");
        } else if (command == "running") {
            Answer(panel.Running() ? "yes" : "no");
        } else if (command == "quit") {
            break;
        } else {
            Answer("error unknown command: " + line);
        }
    }
    return 0;
}
