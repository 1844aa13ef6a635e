// The program's parts in this process, where a test can make them fail: the host and the window
// when the host's clock throws, and the mailbox thread while its client never pauses.
#include "mailbox_server.h"
#include "module_host.h"
#include "module_texts.h"
#include "module_window.h"
#include "stopwatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

using namespace vmod;

namespace {

// A clock that gives steady time until told to throw.
struct FailingClock {
    std::atomic<bool> failing{false};
    std::atomic<Ticks> now{1000};
    Ticks operator()()
    {
        if (failing.load())
            throw std::runtime_error("clock failed");
        return now += 1000;
    }
};

TEST(ModuleApp, HostFailingToHandleARequestRepliesWithAStatus)
{
    FailingClock clock;
    ModuleHost host([&] { return clock(); });
    clock.failing = true;
    for (LinkKind kind : {LinkKind::Open, LinkKind::QueryState, LinkKind::DAStart, LinkKind::Close}) {
        const LinkRequest request = MakeRequest(kind, 77);
        LinkReply reply{};
        ASSERT_NO_THROW(reply = host.Handle(request, 1)) << int(kind);
        EXPECT_EQ(reply.status, ERR_LINK_LOST) << int(kind);
        EXPECT_EQ(reply.header.kind, uint16_t(kind));
        EXPECT_EQ(reply.header.sequence, 77u);
        EXPECT_EQ(reply.handle, 0u);
    }
    clock.failing = false;
    EXPECT_NE(host.Handle(MakeRequest(LinkKind::Open, 78), 1).handle, 0u) << "the host works on afterwards";
}

// Dismisses the first visible message box of this thread; remembers its text.
struct BoxWatch {
    static inline std::wstring text;
    static inline std::wstring caption;
    static inline int seen = 0;
    static BOOL CALLBACK Find(HWND window, LPARAM)
    {
        wchar_t cls[32] = L"";
        GetClassNameW(window, cls, 32);
        if (wcscmp(cls, L"#32770") != 0 || !IsWindowVisible(window))
            return TRUE;
        wchar_t buffer[256] = L"";
        GetDlgItemTextW(window, 0xFFFF, buffer, 256);
        text = buffer;
        GetWindowTextW(window, buffer, 256);
        caption = buffer;
        ++seen;
        PostMessageW(window, WM_COMMAND, IDOK, 0);
        return FALSE;
    }
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) { EnumThreadWindows(GetCurrentThreadId(), Find, 0); }
};

void Pump(DWORD ms)
{
    Stopwatch clock;
    MSG message;
    while (clock.Ms() < ms) {
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        Sleep(5);
    }
}

// The title as written here, so a wrong string table cannot pass by being read on both sides.
TEST(ModuleApp, WindowIsTitledFromTheStringTable)
{
    FailingClock clock;
    ModuleHost host([&] { return clock(); });
    ModuleWindow window(host);
    ASSERT_TRUE(window.Create(GetModuleHandleW(nullptr), SW_SHOWNOACTIVATE));
    wchar_t title[128] = L"";
    GetWindowTextW(window.Handle(), title, 128);
    EXPECT_EQ(std::wstring(title), L"仮想モジュール - 2チャンネル D/A 出力");
    EXPECT_EQ(std::wstring(title), ModuleText(IDS_WINDOW_TITLE));
}

TEST(ModuleApp, WindowWhoseSetUpFailsIsNotCreated)
{
    FailingClock clock;
    clock.failing = true;
    ModuleHost host([&] { return clock(); });
    ModuleWindow window(host);
    EXPECT_FALSE(window.Create(GetModuleHandleW(nullptr), SW_SHOWNOACTIVATE));
    EXPECT_EQ(window.Handle(), nullptr);
}

TEST(ModuleApp, WindowFailingLaterTellsOnceAndStays)
{
    FailingClock clock;
    ModuleHost host([&] { return clock(); });
    ModuleWindow window(host);
    ASSERT_TRUE(window.Create(GetModuleHandleW(nullptr), SW_SHOWNOACTIVATE));
    // A playing channel makes the window fetch a new trace every frame.
    const DeviceHandle h = host.Handle(MakeRequest(LinkKind::Open, 1), 1).handle;
    auto call = [&](LinkKind kind, auto fill) {
        LinkRequest request = MakeRequest(kind, 2);
        request.handle = h;
        fill(request);
        return host.Handle(request, 1).status;
    };
    ASSERT_EQ(call(LinkKind::DASetCycle, [](LinkRequest& r) { r.countMinusOne = 249; }), STATUS_OK);
    ASSERT_EQ(call(LinkKind::DASetParm, [](LinkRequest& r) { r.address = SampleBufferAddress(0); r.length = 100; r.step = 1; }), STATUS_OK);
    ASSERT_EQ(call(LinkKind::DAStart, [](LinkRequest& r) { r.mask = 1; }), STATUS_OK);
    Pump(200);

    BoxWatch::seen = 0;
    clock.failing = true;
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, BoxWatch::Tick);
    Stopwatch waited;
    while (BoxWatch::seen == 0 && waited.Ms() < 5000)
        Pump(50);
    Pump(500);
    KillTimer(nullptr, timer);
    EXPECT_EQ(BoxWatch::seen, 1) << "told once, however many frames fail";
    EXPECT_NE(BoxWatch::text.find(ModuleText(IDS_DISPLAY_FAILED)), std::wstring::npos);
    EXPECT_EQ(BoxWatch::caption, ModuleText(IDS_MODULE_CAPTION));
    EXPECT_TRUE(IsWindow(window.Handle())) << "the window stays";
}

// A move to a monitor of another DPI: the window takes the size the system suggests and lays its
// client area out for the new DPI, at the scale of its size at 96 DPI (830 x 560).
TEST(ModuleApp, WindowFollowsADpiChange)
{
    FailingClock clock;
    ModuleHost host([&] { return clock(); });
    ModuleWindow window(host);
    ASSERT_TRUE(window.Create(GetModuleHandleW(nullptr), SW_SHOWNOACTIVATE));
    HDC screen = GetDC(nullptr);
    const int systemDpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    RECT client;
    GetClientRect(window.Handle(), &client);
    EXPECT_EQ(client.right, MulDiv(830, systemDpi, 96));
    EXPECT_EQ(client.bottom, MulDiv(560, systemDpi, 96));

    for (UINT dpi : {144u, 120u, 192u, 96u}) {
        RECT frame;
        GetWindowRect(window.Handle(), &frame);
        RECT outer;
        GetClientRect(window.Handle(), &client);
        const int borderX = (frame.right - frame.left) - client.right;
        const int borderY = (frame.bottom - frame.top) - client.bottom;
        // What the system would suggest: the new client size inside the same borders.
        outer = {frame.left, frame.top, frame.left + MulDiv(830, int(dpi), 96) + borderX,
                 frame.top + MulDiv(560, int(dpi), 96) + borderY};
        SendMessageW(window.Handle(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi), LPARAM(&outer));
        GetWindowRect(window.Handle(), &frame);
        // The system keeps a window within the largest size it allows (here the virtual desktop's).
        EXPECT_EQ(frame.right - frame.left, std::min<int>(outer.right - outer.left, GetSystemMetrics(SM_CXMAXTRACK))) << dpi;
        EXPECT_EQ(frame.bottom - frame.top, std::min<int>(outer.bottom - outer.top, GetSystemMetrics(SM_CYMAXTRACK))) << dpi;
        UpdateWindow(window.Handle());
        Pump(100);
        // Left of the values and right of channel 0's scope at 96 DPI (576..600); inside the scope
        // from 120 DPI on (its right edge at 56 + 520 scaled).
        HDC dc = GetDC(window.Handle());
        const COLORREF probe = GetPixel(dc, 588, 200);
        ReleaseDC(window.Handle(), dc);
        if (dpi == 96) {
            EXPECT_EQ(probe, RGB(240, 240, 240)) << "background at 96 DPI";
        } else {
            EXPECT_LT(GetRValue(probe), 100) << "the scope at " << dpi << " DPI";
        }
    }
}

// A client posting without pause never lets the mailbox thread sleep: here every answer posts
// the next request itself, so the thread always has one waiting. Closing the mailbox must still
// end the thread, or the pipe server waiting for it would stop serving everyone.
TEST(ModuleApp, BusyMailboxClosesAtOnce)
{
    std::atomic<LinkMailbox*> box{nullptr};
    std::atomic<int> answered{0};
    ModuleHost host([&] {
        if (LinkMailbox* b = box.load()) {
            b->posted.fetch_add(1);
            ++answered;
        }
        return Ticks(1000);
    });
    MailboxServer server(host);
    LinkReply open = MakeReply(MakeRequest(LinkKind::Open, 1).header);
    server.Open(1, GetCurrentProcessId(), open);
    ASSERT_NE(open.mailbox, 0u);
    MailboxMapping mapping;
    ASSERT_TRUE(mapping.Adopt(HANDLE(uintptr_t(open.mailbox))));
    UniqueHandle requestReady(HANDLE(uintptr_t(open.mailboxRequestReady)));
    UniqueHandle replyReady(HANDLE(uintptr_t(open.mailboxReplyReady)));

    const LinkRequest query = MakeRequest(LinkKind::QueryState, 1);
    std::memcpy(&mapping->request, &query, sizeof query);
    box = mapping.Get();
    mapping->posted.store(1);
    SetEvent(requestReady.Get());
    Stopwatch started;
    while (answered.load() < 100 && started.Ms() < 5000)
        Sleep(1);
    ASSERT_GE(answered.load(), 100) << "the mailbox is answering";

    std::atomic<bool> closed{false};
    std::thread closer([&] {
        server.Close();
        closed = true;
    });
    Stopwatch closing;
    while (!closed.load() && closing.Ms() < 10000)
        Sleep(1);
    if (!closed.load()) {
        ADD_FAILURE() << "closing a busy mailbox never ended its thread";
        std::fflush(stdout);
        TerminateProcess(GetCurrentProcess(), 1);  // the thread would hang the program's end
    }
    closer.join();
    const int after = answered.load();
    Sleep(50);
    EXPECT_EQ(answered.load(), after) << "nothing is answered once closed";
}

// One thread serves the mailboxes one after another: after a close, the next open's mailbox is
// answered, and the closed one is not.
TEST(ModuleApp, MailboxesOpenedOneAfterAnotherAreEachAnswered)
{
    ModuleHost host([] { return Ticks(1000); });
    MailboxServer server(host);
    struct Box {
        MailboxMapping mapping;
        UniqueHandle requestReady;
        UniqueHandle replyReady;
    };
    auto open = [&](ConnectionId connection, Box& box) {
        LinkReply reply = MakeReply(MakeRequest(LinkKind::Open, 1).header);
        server.Open(connection, GetCurrentProcessId(), reply);
        ASSERT_NE(reply.mailbox, 0u);
        ASSERT_TRUE(box.mapping.Adopt(HANDLE(uintptr_t(reply.mailbox))));
        box.requestReady.Reset(HANDLE(uintptr_t(reply.mailboxRequestReady)));
        box.replyReady.Reset(HANDLE(uintptr_t(reply.mailboxReplyReady)));
    };
    // Posts a request; true when it is answered within a second.
    auto answered = [](Box& box, uint32_t sequence) {
        const LinkRequest query = MakeRequest(LinkKind::QueryState, sequence);
        std::memcpy(&box.mapping->request, &query, sizeof query);
        box.mapping->posted.store(sequence);
        SetEvent(box.requestReady.Get());
        Stopwatch waited;
        while (box.mapping->answered.load() != sequence && waited.Ms() < 1000)
            Sleep(1);
        return box.mapping->answered.load() == sequence;
    };
    Box first, second;
    open(1, first);
    EXPECT_TRUE(answered(first, 1));
    server.Close();
    EXPECT_EQ(server.Connection(), 0u);
    open(2, second);
    EXPECT_EQ(server.Connection(), 2u);
    EXPECT_TRUE(answered(second, 1));
    EXPECT_TRUE(answered(second, 2));
    EXPECT_FALSE(answered(first, 2)) << "a closed mailbox is not answered";
    server.Close();
}

}  // namespace
