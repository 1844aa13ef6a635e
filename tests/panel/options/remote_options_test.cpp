// The panel's command line: splitting it as Windows programs do, and reading the remote options
// from it. Unknown arguments are ignored (the panel never read its command line); a remote
// option with a value it cannot use is refused and named.
#include "remote_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Words = std::vector<std::wstring>;

TEST(SplitCommandLine, QuotesAndBackslashes)
{
    const struct {
        const wchar_t* line;
        Words words;
    } rows[] = {
        {L"", {}},
        {L"  Tavolin.exe\t /remote  ", {L"Tavolin.exe", L"/remote"}},
        {L"\"C:\\Program Files\\Tavolin\\Tavolin.exe\" /remote:5025", {L"C:\\Program Files\\Tavolin\\Tavolin.exe", L"/remote:5025"}},
        {L"a \"\" b", {L"a", L"", L"b"}},
        {L"a\\\\\\\"b c", {L"a\\\"b", L"c"}},    // 3 backslashes and a quote: one backslash, a quote
        {L"a\\\\\"b c\" d", {L"a\\b c", L"d"}},  // 2 backslashes and a quote: one backslash, quoting starts
        {L"a\\b\\\\ c", {L"a\\b\\\\", L"c"}},    // backslashes not before a quote stay as they are
    };
    for (const auto& row : rows)
        EXPECT_EQ(SplitCommandLine(row.line), row.words) << std::string(row.line, row.line + wcslen(row.line));
}

TEST(ParseRemoteOptions, AcceptedForms)
{
    const struct {
        Words arguments;
        bool serve;
        const char* address;
        uint16_t port;
        bool vxi11;
    } rows[] = {
        {{}, false, "127.0.0.1", 5025, true},
        {{L"/unknown", L"file.txt", L"-x"}, false, "127.0.0.1", 5025, true},
        {{L"/remote"}, true, "127.0.0.1", 5025, true},
        {{L"--remote"}, true, "127.0.0.1", 5025, true},
        {{L"/REMOTE:0"}, true, "127.0.0.1", 0, true},
        {{L"--remote=65535"}, true, "127.0.0.1", 65535, true},
        {{L"/listen:0.0.0.0"}, true, "0.0.0.0", 5025, true},
        {{L"--listen=127.0.0.2", L"/remote:6000", L"/vxi11:OFF"}, true, "127.0.0.2", 6000, false},
        {{L"--vxi11=off"}, false, "127.0.0.1", 5025, false},
    };
    for (const auto& row : rows) {
        RemoteOptions options;
        std::wstring error;
        ASSERT_TRUE(ParseRemoteOptions(row.arguments, options, error)) << std::string(error.begin(), error.end());
        EXPECT_EQ(options.serve, row.serve);
        EXPECT_EQ(options.address, row.address);
        EXPECT_EQ(options.port, row.port);
        EXPECT_EQ(options.vxi11, row.vxi11);
        EXPECT_TRUE(options.http);
        EXPECT_EQ(options.httpPort, 8080);
    }
}

TEST(ParseRemoteOptions, WebPage)
{
    const struct {
        const wchar_t* argument;
        bool http;
        uint16_t port;
    } rows[] = {
        {L"/http:off", false, 8080},
        {L"--http=OFF", false, 8080},
        {L"/HTTP:8081", true, 8081},
        {L"--http=0", true, 0},
    };
    for (const auto& row : rows) {
        RemoteOptions options;
        std::wstring error;
        ASSERT_TRUE(ParseRemoteOptions({L"/remote", row.argument}, options, error));
        EXPECT_EQ(options.http, row.http);
        EXPECT_EQ(options.httpPort, row.port);
    }
}

TEST(ParseRemoteOptions, RefusedValuesAreNamed)
{
    for (const wchar_t* wrong : {L"/remote:", L"/remote:x", L"--remote=65536", L"/remote:123456", L"--remote=-1",
                                 L"/listen", L"/listen:1.2.3", L"/listen:256.0.0.1", L"--listen=1.2.3.4.5",
                                 L"/listen:localhost", L"/vxi11", L"/vxi11:yes", L"--vxi11=", L"/http", L"/http:on",
                                 L"--http=70000", L"/http:８０"}) {
        RemoteOptions options;
        std::wstring error;
        EXPECT_FALSE(ParseRemoteOptions({L"/remote", wrong}, options, error)) << std::string(wrong, wrong + wcslen(wrong));
        EXPECT_EQ(error, wrong);
    }
}

}  // namespace
