// Long use of the real panel through window messages: 10,000 channel operations and 1,000
// connect/disconnect cycles, once beside the recording Ortelix.dll and once with our Ortelix.dll
// and VirtualModule.exe. The panel (and the module program) keep answering, every operation
// reaches the module, and their handle counts and private memory stay flat.
//
// The counts are read from this process (process_usage.h: the system's handle table, and
// GetProcessMemoryInfo's commit charge); before relying on them each test shows that they follow
// a known change made to the watched process (handles duplicated into it, memory committed in it).
#include "expected_calls.h"
#include "module_link_client.h"
#include "panel_program.h"
#include "process_usage.h"
#include "program_texts.h"
#include "resource.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The shipped programs' folder.
std::wstring ProgramFolder() { return TestRelativeFolder(TAVOLIN_PROGRAMS_FROM_TESTS); }

// Bounds. Handles: at most HANDLE_SLACK more at the end than after warming up; one lost per
// operation or connection would add thousands. Private memory, whose books move in steps (the
// module program's window settles into its drawing over the first few thousand operations, and
// now and then takes another block): a leak grows it in every interval between samples, so
// growth of more than INTERVAL_SLACK in each interval of the second half fails (a leak of 20
// bytes per operation, or 200 per connection, does that). Bounded stores that fill up as the run
// goes (the module program's change history) grow in steps, not in every one of the intervals., and so does growth beyond
// HALF_CEILING over the second half or PRIVATE_CEILING in all.
constexpr size_t HANDLE_SLACK = 8;
constexpr size_t INTERVAL_SLACK = 8 * 1024;
constexpr size_t HALF_CEILING = 1024 * 1024;
constexpr size_t PRIVATE_CEILING = 4 * 1024 * 1024;

constexpr int OPERATIONS = 10000;
constexpr int CYCLES = 1000;
constexpr int WARM_UP = 500;  // operations (or cycles / 10) before the baseline is taken
constexpr int SAMPLES = 19;   // further samples, evenly spread (every 500 operations or 50 cycles)

using Usage = ProcessUsage;

// Another process's handle count and private memory.
class Watched {
public:
    Watched(const char* name, DWORD processId)
        : name_(name),
          process_(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_VM_OPERATION | PROCESS_VM_WRITE | PROCESS_DUP_HANDLE,
                               FALSE, processId))
    {
    }
    ~Watched()
    {
        if (process_)
            CloseHandle(process_);
    }
    Watched(const Watched&) = delete;
    Watched& operator=(const Watched&) = delete;

    bool Valid() const { return process_ != nullptr; }

    Usage Read() const
    {
        Usage usage = ReadProcessUsage(process_);
        EXPECT_TRUE(usage.valid) << name_ << ": its usage cannot be read";
        return usage;
    }

    // The counts follow a change this test makes to the process: 200 handles duplicated into
    // it, then 16 MiB committed and written there; both are undone afterwards.
    void ExpectCountsFollowChanges() const
    {
        SCOPED_TRACE(name_);
        const Usage before = Read();
        std::vector<HANDLE> theirs;
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        for (int i = 0; i < 200; ++i) {
            HANDLE copy = nullptr;
            if (DuplicateHandle(GetCurrentProcess(), event, process_, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
                theirs.push_back(copy);
        }
        CloseHandle(event);
        ASSERT_EQ(theirs.size(), 200u);
        const Usage withHandles = Read();
        // The program may open or close a few handles of its own meanwhile.
        EXPECT_GE(withHandles.handles + HANDLE_SLACK, before.handles + 200) << "the handle count does not follow";
        EXPECT_LE(withHandles.handles, before.handles + 200 + HANDLE_SLACK);
        for (HANDLE copy : theirs) {
            HANDLE back = nullptr;
            if (DuplicateHandle(process_, copy, GetCurrentProcess(), &back, 0, FALSE,
                                DUPLICATE_CLOSE_SOURCE | DUPLICATE_SAME_ACCESS))
                CloseHandle(back);
        }
        EXPECT_LE(Read().handles, before.handles + HANDLE_SLACK) << "closing them is not seen";

        constexpr SIZE_T BLOCK_BYTES = 16 << 20;
        void* block = VirtualAllocEx(process_, nullptr, BLOCK_BYTES, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        ASSERT_NE(block, nullptr);
        std::vector<char> page(4096, 0x5A);
        for (SIZE_T offset = 0; offset < BLOCK_BYTES; offset += page.size())
            WriteProcessMemory(process_, static_cast<char*>(block) + offset, page.data(), page.size(), nullptr);
        const Usage withMemory = Read();
        EXPECT_GE(withMemory.privateBytes, before.privateBytes + BLOCK_BYTES) << "private memory does not follow";
        VirtualFreeEx(process_, block, 0, MEM_RELEASE);
        EXPECT_LT(Read().privateBytes, withMemory.privateBytes - BLOCK_BYTES / 2) << "freeing it is not seen";
    }

    // Samples taken along the run; the first is the baseline.
    void Sample(const std::string& when)
    {
        samples_.push_back(Read());
        whens_.push_back(when);
    }

    void ExpectFlat() const
    {
        SCOPED_TRACE(name_);
        ASSERT_GE(samples_.size(), 2u);
        const Usage& first = samples_.front();
        for (size_t i = 0; i < samples_.size(); ++i) {
            const Usage& now = samples_[i];
            std::printf("[ figures  ] %-16s %-22s handles %5zu (%+ld)  private %8.1f KiB (%+.1f KiB)\n", name_,
                        whens_[i].c_str(), now.handles, long(now.handles) - long(first.handles),
                        now.privateBytes / 1024.0, (double(now.privateBytes) - double(first.privateBytes)) / 1024.0);
        }
        const size_t half = samples_.size() / 2;
        const Usage& last = samples_.back();
        EXPECT_LE(last.handles, first.handles + HANDLE_SLACK) << "handles grew";
        bool everyIntervalGrew = true;
        for (size_t i = half + 1; i < samples_.size(); ++i)
            everyIntervalGrew = everyIntervalGrew && samples_[i].privateBytes > samples_[i - 1].privateBytes + INTERVAL_SLACK;
        EXPECT_FALSE(everyIntervalGrew) << "private memory grew in every interval of the second half";
        EXPECT_LE(last.privateBytes, samples_[half].privateBytes + HALF_CEILING) << "private memory grew over the second half";
        EXPECT_LE(last.privateBytes, first.privateBytes + PRIVATE_CEILING) << "private memory grew";
    }

private:
    const char* name_;
    HANDLE process_;
    std::vector<Usage> samples_;
    std::vector<std::string> whens_;
};

// The digit fields the operations rotate through, as the panel shows them (all reachable).
const wchar_t* const FREQUENCIES[] = {L"01000", L"00100", L"10000", L"00001", L"05432", L"00250"};

// What the run asked of the module, to check against what it got.
struct Tally {
    int operations = 0;
    int starts = 0;                                    // operations that left a waveform playing
    std::array<Wave, 2> wave{Wave::Stop, Wave::Stop};  // the last one set per channel
};

// Operation i: channel i % 2; mostly a click on one of the channel's waveform radios, every
// seventh a click on its "設定"; every 50th first types new digits into the channel's fields.
bool Operate(PanelProgram& program, int i, Tally& tally)
{
    const int channel = i % 2;
    if (i % 50 < 2 && !program.SetFields(channel, Digits(FREQUENCIES[(i / 50) % 6])))
        return false;
    if (i % 7 == 6) {
        if (!program.Click(channel == 0 ? IDC_SET0 : IDC_SET1))
            return false;
    } else {
        const Wave wave = Wave((i / 2) % 5);
        if (!program.Click((channel == 0 ? IDC_WAVE0_STOP : IDC_WAVE1_STOP) + int(wave)))
            return false;
        tally.wave[size_t(channel)] = wave;
    }
    ++tally.operations;
    tally.starts += tally.wave[size_t(channel)] != Wave::Stop;
    return true;
}

// Runs the operations, sampling each watched process after the warm-up and then evenly.
template <typename Check>
void Soak(PanelProgram& program, std::vector<Watched*> watched, Tally& tally, Check check)
{
    for (int i = 0; i < OPERATIONS; ++i) {
        ASSERT_TRUE(program.Running()) << "the panel ended at operation " << i;
        ASSERT_TRUE(Operate(program, i, tally)) << "operation " << i;
        const int done = i + 1;
        if (done == WARM_UP || (done > WARM_UP && (done - WARM_UP) % ((OPERATIONS - WARM_UP) / SAMPLES) == 0)) {
            check();
            for (Watched* w : watched)
                w->Sample(std::to_string(done) + " operations");
        }
    }
}

template <typename Check>
void Cycle(PanelProgram& program, std::vector<Watched*> watched, Check check)
{
    for (int i = 0; i < CYCLES; ++i) {
        ASSERT_TRUE(program.Click(IDC_CONNECT)) << "cycle " << i;
        ASSERT_EQ(program.Text(IDC_CONNECT), PanelText(IDS_DISCONNECT)) << "cycle " << i << " did not connect";
        ASSERT_TRUE(program.Click(IDC_CONNECT)) << "cycle " << i;
        ASSERT_EQ(program.Text(IDC_CONNECT), PanelText(IDS_CONNECT)) << "cycle " << i << " did not disconnect";
        const int done = i + 1;
        if (done == WARM_UP / 10 || (done > WARM_UP / 10 && (done - WARM_UP / 10) % ((CYCLES - WARM_UP / 10) / SAMPLES) == 0)) {
            check();
            for (Watched* w : watched)
                w->Sample(std::to_string(done) + " cycles");
        }
    }
}

TEST(PanelSoak, OperationsAndConnectionsBesideTheRecorder)
{
    PanelProgram program;
    ASSERT_TRUE(program.Start(TestDirectory() + L"recorded\\Tavolin.exe", "ORTX_Open=0xC0DE1234"));
    Watched panel("panel", program.ProcessId());
    ASSERT_TRUE(panel.Valid());
    panel.ExpectCountsFollowChanges();

    ASSERT_TRUE(program.Click(IDC_CONNECT));
    ASSERT_EQ(program.Text(IDC_CONNECT), PanelText(IDS_DISCONNECT));
    Tally tally;
    Soak(program, {&panel}, tally, [] {});
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    panel.ExpectFlat();

    CallLog log = program.Calls();
    ASSERT_TRUE(log.problems.empty()) << log.problems.front();
    EXPECT_EQ(log.Count("ORTX_DAStop"), tally.operations) << "every operation stops the channel first";
    EXPECT_EQ(log.Count("ORTX_DAStart"), tally.starts);
    EXPECT_EQ(log.Count("ORTX_PortBWrite"), tally.starts);
    EXPECT_EQ(log.Count("ORTX_PortWrite8"), tally.operations - tally.starts);

    // Disconnect, then cycles from the disconnected state.
    ASSERT_TRUE(program.Click(IDC_CONNECT));
    Watched cycles("panel (cycles)", program.ProcessId());
    Cycle(program, {&cycles}, [] {});
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    cycles.ExpectFlat();
    log = program.Calls();
    EXPECT_EQ(log.Count("ORTX_Open"), 1 + CYCLES);
    EXPECT_EQ(log.Count("ORTX_Initialize"), 1 + CYCLES);
    EXPECT_EQ(log.Count("ORTX_Close"), 1 + CYCLES);

    DWORD code = 1;
    EXPECT_TRUE(program.PostClick(IDCANCEL));
    EXPECT_TRUE(program.WaitForExit(PanelProgram::EXIT_MS, code));
    EXPECT_EQ(code, 0u);
}

TEST(PanelSoak, OperationsAndConnectionsWithTheVirtualModule)
{
    ASSERT_TRUE(EnterTestDesktop());
    vmod::VirtualModuleProcess module;
    // Without a sound device to look for: each failed look under Wine holds about 1 MiB for a
    // while, which the memory bounds would take for growth of the link's own.
    ASSERT_EQ(module.Start(ProgramFolder() + L"VirtualModule.exe", 15000, L"--audio off"), vmod::STATUS_OK);
    PanelProgram program;
    ASSERT_TRUE(program.Start(ProgramFolder() + L"Tavolin.exe"));
    Watched panel("panel", program.ProcessId());
    Watched moduleProgram("module program", module.ProcessId());
    ASSERT_TRUE(panel.Valid());
    ASSERT_TRUE(moduleProgram.Valid());
    panel.ExpectCountsFollowChanges();
    moduleProgram.ExpectCountsFollowChanges();

    ASSERT_TRUE(program.Click(IDC_CONNECT));
    ASSERT_EQ(program.Text(IDC_CONNECT), PanelText(IDS_DISCONNECT)) << "the panel did not connect to the virtual module";
    Tally tally;
    // At each sample the module answers the state query with what the last operations set.
    auto moduleAgrees = [&] {
        for (int channel = 0; channel < 2; ++channel) {
            vmod::ChannelState state;
            ASSERT_EQ(vmod::QueryChannelState(channel, &state), vmod::STATUS_OK) << "channel " << channel;
            const Wave wave = tally.wave[size_t(channel)];
            EXPECT_EQ(state.running, wave != Wave::Stop) << "channel " << channel;
            if (wave != Wave::Stop)
                EXPECT_EQ(Bytes(state.buffer.begin(), state.buffer.end()), WaveBytes(wave)) << "channel " << channel;
            else
                EXPECT_EQ(state.level, 0) << "channel " << channel;
        }
    };
    Soak(program, {&panel, &moduleProgram}, tally, moduleAgrees);
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    panel.ExpectFlat();
    moduleProgram.ExpectFlat();

    ASSERT_TRUE(program.Click(IDC_CONNECT));
    Watched panelCycles("panel (cycles)", program.ProcessId());
    Watched moduleCycles("module (cycles)", module.ProcessId());
    // Disconnected, the module is free: the state query still answers, and it holds what was set.
    Cycle(program, {&panelCycles, &moduleCycles}, moduleAgrees);
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    panelCycles.ExpectFlat();
    moduleCycles.ExpectFlat();

    DWORD code = 1;
    EXPECT_TRUE(program.PostClick(IDCANCEL));
    EXPECT_TRUE(program.WaitForExit(PanelProgram::EXIT_MS, code));
    EXPECT_EQ(code, 0u);
    EXPECT_TRUE(module.Running());
}

}  // namespace
