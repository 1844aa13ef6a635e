// The web site's decisions without a network: who may ask (Host, Origin), what each path and
// method gets, that a refused request never reaches the instrument, that the page's changes are
// the SCPI lines a script would send, and that reading the state takes nothing from the status.
#include "instrument_fixture.h"
#include "identification.h"
#include "page_language.h"
#include "page_render.h"
#include "page_texts.h"
#include "request_rules.h"
#include "web_site.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace {

using web::WebRequest;
using web::WebResponse;

// Reads the bytes unchanged because of binary mode. A file that cannot be opened raises no error
// here and gives an empty string, so the failure only shows later, in tests that look for text in
// the page.
std::string ReadPageFile(const char* name)
{
    std::ifstream file(std::string(WEB_PAGE_DIR) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The identity string is split at its commas into manufacturer, model, serial number and version,
// in that order. The tests that follow rely on these exact values, for example the raw port 5025
// inside the SOCKET strings.
web::SiteFacts Facts()
{
    web::SiteFacts facts;
    web::ReadIdentity("Tavolin,TavolinRemote,0,1.2.3.4", facts);
    facts.hostname = "bench-7";
    facts.addresses = {"192.0.2.10", "127.0.0.1"};
    facts.rawPort = 5025;
    facts.vxi11 = true;
    facts.httpPort = 8080;
    // Names are listed without a port. The port that a Host header carries is not part of the
    // comparison with these names.
    facts.ownNames = {"192.0.2.10", "127.0.0.1", "localhost", "bench-7", "bench-7.lab.example"};
    return facts;
}

web::PageFiles Files()
{
    return {ReadPageFile("page.html"), ReadPageFile("page.css"), ReadPageFile("page.js")};
}

// A name must match as a whole, ignoring case and one trailing dot, so an own name used as the
// beginning of a longer one is refused. The port may be left out, but once a colon is there,
// digits must follow it.
TEST(RequestRules, HostMustNameThisComputer)
{
    const std::vector<std::string> own = {"127.0.0.1", "localhost", "bench-7"};
    const struct {
        const char* host;
        bool allowed;
    } cases[] = {
        {"127.0.0.1:8080", true},
        {"127.0.0.1", true},
        {"LOCALHOST:8080", true},
        {"localhost.:8080", true},
        {"Bench-7:80", true},
        {"attacker.example:8080", false},  // a rebound name
        {"127.0.0.1.attacker.example", false},
        {"bench-7.attacker.example", false},
        {"127.0.0.2:8080", false},
        {"127.0.0.1:80x", false},
        {"127.0.0.1:", false},
        {"localhost:8080/x", false},
        {"user@127.0.0.1", false},
        {"", false},
        {"[::1]:8080", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(web::HostAllowed(c.host, own), c.allowed) << c.host;
}

TEST(RequestRules, OriginMustBeThePagesOwn)
{
    const struct {
        const char* origin;
        const char* host;
        bool allowed;
    } cases[] = {
        {"http://127.0.0.1:8080", "127.0.0.1:8080", true},
        {"http://LOCALHOST:8080", "localhost:8080", true},
        {"http://bench-7", "bench-7:80", true},
        {"http://bench-7:80", "bench-7", true},
        {"null", "127.0.0.1:8080", false},
        {"http://127.0.0.1:8081", "127.0.0.1:8080", false},
        {"https://127.0.0.1:8080", "127.0.0.1:8080", false},
        {"http://localhost:8080", "127.0.0.1:8080", false},
        {"http://attacker.example:8080", "127.0.0.1:8080", false},
        {"http://127.0.0.1:8080/", "127.0.0.1:8080", false},
        {"", "127.0.0.1:8080", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(web::OriginAllowed(c.origin, c.host), c.allowed) << c.origin << " for " << c.host;
}

// An entry without q weighs 1, and on equal weights the entry listed first wins: "ja;q=0.5,
// en;q=0.5" gives Japanese and the reverse order gives English. Other languages such as fr do not
// compete, so ja at 0.3 still wins after fr. A q of 0 or one that is not a number rules ja out,
// and a wildcard weighing more than ja gives English.
TEST(PageLanguage, JapaneseOnlyWhenPreferred)
{
    using web::Language;
    const struct {
        const char* header;
        Language language;
    } cases[] = {
        {"", Language::English},
        {"ja", Language::Japanese},
        {"ja-JP,ja;q=0.9,en-US;q=0.8,en;q=0.7", Language::Japanese},
        {"en-US,en;q=0.9,ja;q=0.8", Language::English},
        {"en;q=0.5, ja;q=0.6", Language::Japanese},
        {"ja;q=0.5, en;q=0.5", Language::Japanese},
        {"en;q=0.5, ja;q=0.5", Language::English},
        {"fr, ja;q=0.3", Language::Japanese},
        {"fr, de", Language::English},
        {"ja;q=0", Language::English},
        {"*;q=1, ja;q=0.5", Language::English},
        {"jam", Language::English},
        {"ja;q=abc", Language::English},
    };
    for (const auto& c : cases)
        EXPECT_EQ(web::ChooseLanguage(c.header), c.language) << c.header;
}

TEST(PageTexts, BothLanguagesHaveTheSameKeys)
{
    const web::TextTable& english = web::PageTexts(web::Language::English);
    const web::TextTable& japanese = web::PageTexts(web::Language::Japanese);
    // This has to be an ASSERT, because the loop indexes both tables by the size of the English
    // one. The keys are compared position by position, so their order must agree too.
    ASSERT_EQ(english.size(), japanese.size());
    for (std::size_t i = 0; i < english.size(); ++i)
        EXPECT_EQ(english[i].first, japanese[i].first);
}

TEST(PageRender, EveryPlaceholderIsFilledAndFactsAreEscaped)
{
    web::SiteFacts facts = Facts();
    // A hostname made of markup shows that facts are escaped when they are put into the template:
    // the raw tag must be absent and the escaped form present, in both languages.
    facts.hostname = "<script>alert(1)</script>";
    for (const web::Language language : {web::Language::English, web::Language::Japanese}) {
        const std::string page = web::RenderPage(ReadPageFile("page.html"), facts, language);
        // The streamed message is evaluated only when the check fails. At that point find has a
        // real position, so substr does not throw; it shows the first 40 characters from the
        // unfilled placeholder.
        EXPECT_EQ(page.find("{{"), std::string::npos) << page.substr(page.find("{{"), 40);
        EXPECT_EQ(page.find("<script>alert"), std::string::npos);
        EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
        for (const char* resource : {"TCPIP::192.0.2.10::INSTR", "TCPIP::192.0.2.10::inst0::INSTR",
                                     "TCPIP::192.0.2.10::5025::SOCKET", "TCPIP::127.0.0.1::5025::SOCKET"})
            EXPECT_NE(page.find(std::string("<code>") + resource + "</code>"), std::string::npos) << resource;
    }
    const std::string japanese = web::RenderPage(ReadPageFile("page.html"), facts, web::Language::Japanese);
    for (const char* text : {"チャンネル0", "チャンネル1", "停止", "方形波", "のこぎり波", "三角波", "正弦波", "設定", "lang=\"ja\""})
        EXPECT_NE(japanese.find(text), std::string::npos) << text;
    const std::string english = web::RenderPage(ReadPageFile("page.html"), facts, web::Language::English);
    // The markup kept around "Off" and "Set" ties the match to the label and the element's text,
    // so the same letters elsewhere in the page do not satisfy it.
    for (const char* text : {"Channel 0", "> Off</label>", "Square", "Sawtooth", "Triangle", "Sine", ">Set<", "lang=\"en\""})
        EXPECT_NE(english.find(text), std::string::npos) << text;
}

TEST(SiteFacts, AddressStringsFollowVxi11)
{
    web::SiteFacts facts = Facts();
    EXPECT_EQ(web::AddressStrings(facts, "10.0.0.2"),
              (std::vector<std::string>{"TCPIP::10.0.0.2::INSTR", "TCPIP::10.0.0.2::inst0::INSTR",
                                        "TCPIP::10.0.0.2::5025::SOCKET"}));
    // Without VXI-11 both INSTR forms disappear and only the raw socket string is left.
    facts.vxi11 = false;
    EXPECT_EQ(web::AddressStrings(facts, "10.0.0.2"), (std::vector<std::string>{"TCPIP::10.0.0.2::5025::SOCKET"}));
    // An identity with fewer than four fields fills those it has and leaves the rest empty.
    web::SiteFacts short_;
    web::ReadIdentity("Maker,Model", short_);
    EXPECT_EQ(short_.model, "Model");
    EXPECT_EQ(short_.version, "");
}

// The ampersand in the manufacturer checks XML escaping. Each part is searched for on its own, so
// the order of the elements is not tested.
TEST(Identification, NamesTheInstrumentAndEachAddress)
{
    web::SiteFacts facts = Facts();
    facts.manufacturer = "A&B";
    const std::string xml = web::IdentificationXml(facts);
    for (const char* part : {"<LXIDevice xmlns=\"http://lxistandard.org/InstrumentIdentification/2.0\">",
                             "<Manufacturer>A&amp;B</Manufacturer>", "<Model>TavolinRemote</Model>",
                             "<SerialNumber>0</SerialNumber>", "<FirmwareRevision>1.2.3.4</FirmwareRevision>",
                             "<ManufacturerDescription>", "<Hostname>bench-7</Hostname>",
                             "<IPAddress>192.0.2.10</IPAddress>", "<IPAddress>127.0.0.1</IPAddress>",
                             "<InstrumentAddressString>TCPIP::127.0.0.1::inst0::INSTR</InstrumentAddressString>"})
        EXPECT_NE(xml.find(part), std::string::npos) << part;
    EXPECT_EQ(xml.find("LXIVersion"), std::string::npos) << "no claim of conformance";
}

// A site over the fixture's instrument, its gate counting the calls that reached it.
class WebSiteTest : public InstrumentFixture {
protected:
    // The gate runs the work at once on the fixture's instrument and returns true to say that it
    // ran. The count goes up before the work, and it is never reset within a test, so it covers
    // every Ask made so far.
    WebResponse Ask(WebRequest request)
    {
        return site.Answer(request, [this](const web::InstrumentWork& work) {
            ++gateCalls;
            work(instrument);
            return true;
        });
    }

    // An empty origin stands for a request without an Origin header: the flag before it becomes
    // false. The initializer is positional, so it depends on the field order of WebRequest.
    // Building the body with dump() escapes a newline in the line, so a two-line command still
    // arrives as valid JSON.
    static WebRequest Post(std::string line, std::string origin = "http://127.0.0.1:8080")
    {
        WebRequest request{"POST", "/api/scpi", "127.0.0.1:8080", !origin.empty(), origin, "", "application/json", ""};
        request.body = nlohmann::json{{"line", line}}.dump();
        return request;
    }

    static WebRequest Get(std::string target, std::string host = "127.0.0.1:8080")
    {
        return WebRequest{"GET", target, host, false, "", "", "", ""};
    }

    web::WebSite site{Facts(), Files()};
    int gateCalls = 0;
};

TEST_F(WebSiteTest, RefusedRequestsNeverReachTheInstrument)
{
    WebRequest noHost = Post("OUTP ON");
    noHost.host.clear();
    // The Origin is left out so that the foreign Host is the only reason for refusal, which gives
    // 421 and not 403.
    WebRequest rebound = Post("OUTP ON", "");
    rebound.host = "attacker.example:8080";
    WebRequest plainText = Post("OUTP ON");
    plainText.contentType = "text/plain";
    WebRequest notJson = Post("OUTP ON");
    notJson.body = "OUTP ON";
    WebRequest noLine = Post("OUTP ON");
    // The body is valid JSON, but its key is "lines" and not "line", so this row tests the missing
    // member and not the parser.
    noLine.body = R"({"lines":"OUTP ON"})";
    WebRequest twoLines = Post("OUTP ON\nFREQ 5");
    WebRequest getChange = Get("/api/scpi?line=OUTP%20ON");
    WebRequest putState = Get("/api/state");
    putState.method = "PUT";
    const struct {
        const char* what;
        WebRequest request;
        int status;
    } cases[] = {
        {"no Host", noHost, 400},
        {"another site's name", rebound, 421},
        {"another origin", Post("OUTP ON", "http://attacker.example"), 403},
        {"origin null", Post("OUTP ON", "null"), 403},
        {"another port", Post("OUTP ON", "http://127.0.0.1:9999"), 403},
        {"not JSON's type", plainText, 415},
        {"not JSON", notJson, 400},
        {"no line", noLine, 400},
        {"two lines", twoLines, 400},
        {"a change by GET", getChange, 405},
        {"PUT", putState, 405},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Ask(c.request).status, c.status) << c.what;
        // Checked after every row, so the first request that gets through to the gate is named by
        // its own row.
        EXPECT_EQ(gateCalls, 0) << c.what;
    }
    // The recorded calls are checked before Run speaks to the instrument directly. The output
    // still being off and the empty error list show that a refused line leaves no trace, not even
    // an SCPI error.
    EXPECT_TRUE(module.calls.empty());
    EXPECT_EQ(Run("OUTP?"), "0");
    EXPECT_TRUE(Errors().empty());
}

// A query after the path does not affect which page is chosen. A target that does not begin with a
// slash gets 400, an unknown path 404, and a known path with the wrong method 405. The page
// template is not served under its file name, only rendered through the page paths.
TEST_F(WebSiteTest, PathsAndMethods)
{
    const struct {
        const char* method;
        const char* target;
        int status;
        const char* type;
    } cases[] = {
        {"GET", "/", 200, "text/html; charset=utf-8"},
        {"GET", "/lxi", 200, "text/html; charset=utf-8"},
        {"GET", "/panel?x=1", 200, "text/html; charset=utf-8"},
        {"HEAD", "/", 200, "text/html; charset=utf-8"},
        {"GET", "/page.css", 200, "text/css; charset=utf-8"},
        {"GET", "/page.js", 200, "text/javascript; charset=utf-8"},
        {"GET", "/lxi/identification", 200, "application/xml; charset=utf-8"},
        {"GET", "/api/state", 200, "application/json"},
        {"GET", "/../remote_instrument.h", 404, nullptr},
        {"GET", "/page.html", 404, nullptr},
        {"GET", "*", 400, nullptr},
        {"GET", "http://127.0.0.1:8080/", 400, nullptr},
        {"POST", "/", 405, nullptr},
        {"DELETE", "/api/state", 405, nullptr},
        {"POST", "/lxi/identification", 405, nullptr},
    };
    for (const auto& c : cases) {
        WebRequest request = Get(c.target);
        request.method = c.method;
        const WebResponse response = Ask(request);
        EXPECT_EQ(response.status, c.status) << c.method << " " << c.target;
        // Rows that expect an error carry no type. The guard also keeps a null pointer out of the
        // string comparison.
        if (c.type != nullptr) {
            EXPECT_EQ(response.contentType, c.type) << c.target;
        }
    }
    WebRequest japanese = Get("/");
    japanese.acceptLanguage = "ja,en;q=0.8";
    const WebResponse page = Ask(japanese);
    EXPECT_NE(page.body.find("正弦波"), std::string::npos);
    // The same path gives different text by language, so Vary must tell caches to keep the answers
    // apart.
    EXPECT_NE(std::find(page.headers.begin(), page.headers.end(), std::make_pair(std::string("Vary"), std::string("Accept-Language"))),
              page.headers.end());
}

// The site's instrument keeps its state from one line to the next, so the script's instrument must
// first replay the earlier lines. For "OUTP1 OFF" that means the first two lines are executed
// before the comparison.
TEST_F(WebSiteTest, AChangeMakesTheCallsOfItsScpiLine)
{
    const char* lines[] = {"SOUR1:FUNC SIN;:OUTP1 ON", "SOUR1:FREQ 2000", "OUTP1 OFF", "SOUR2:FUNC SQU;:OUTP2 ON"};
    for (const char* line : lines) {
        module.calls.clear();
        const WebResponse response = Ask(Post(line));
        ASSERT_EQ(response.status, 200) << line;
        EXPECT_EQ(response.body, R"({"answered":false,"response":""})");
        // Copied before the list is cleared, because the script's instrument records its calls in
        // the same list.
        const std::vector<ModuleCall> viaWeb = module.calls;

        // The same line from a script, on an instrument in the same state.
        module.calls.clear();
        scpi::RemoteInstrument script{"1.2.3.4"};
        for (const char* earlier : lines) {
            std::string ignored;
            // Compares pointers, not text. That works because both come from the same array, so
            // the replay stops exactly at the line under test.
            if (earlier == line)
                break;
            script.Execute(earlier, ignored);
        }
        ASSERT_TRUE(script.OpenModule());
        // Drops whatever the replay and the opening of the module recorded, leaving only the calls
        // of the line itself.
        module.calls.clear();
        std::string ignored;
        script.Execute(line, ignored);
        EXPECT_EQ(viaWeb, module.calls) << line;
        // Two empty lists would also be equal, so this makes sure that the line really caused
        // calls.
        EXPECT_FALSE(viaWeb.empty()) << line;
    }
}

TEST_F(WebSiteTest, StateShowsTheChannelsAndTakesNothingFromTheStatus)
{
    // The unknown header at the end puts one error in the queue and gives the test a status that
    // reading the state could disturb.
    Run("SOUR2:FREQ 7777;FUNC TRI;:OUTP2 ON;:BOGUS");
    const uint8_t events = instrument.Status().Events();
    const WebResponse response = Ask(Get("/api/state"));
    ASSERT_EQ(response.status, 200);
    const nlohmann::json state = nlohmann::json::parse(response.body);
    EXPECT_EQ(state["channels"][0], (nlohmann::json{{"source", "SOURce1"}, {"function", "SIN"}, {"frequency", 1000}, {"output", false}}));
    EXPECT_EQ(state["channels"][1]["function"], "TRI");
    // Compared with the instrument's own answer instead of 7777, so the test does not depend on
    // how the instrument stores the requested value.
    EXPECT_EQ(state["channels"][1]["frequency"], std::stoi(Run("SOUR2:FREQ?")));
    EXPECT_EQ(state["channels"][1]["output"], true);
    EXPECT_EQ(state["waveforms"], (nlohmann::json{"SIN", "SQU", "RAMP", "TRI"}));
    EXPECT_EQ(state["status"]["esr"], events);
    EXPECT_EQ(state["status"]["errors"], 1);
    EXPECT_EQ(state["status"]["module"], true);
    EXPECT_EQ(instrument.Status().Events(), events) << "*ESR? is not read";
    EXPECT_EQ(Errors(), std::vector<int>{-113}) << "the error queue is not read";
}

TEST_F(WebSiteTest, TheCommandBoxAnswersAndAnOverlongLineIsDropped)
{
    EXPECT_EQ(nlohmann::json::parse(Ask(Post("*IDN?")).body),
              (nlohmann::json{{"answered", true}, {"response", "Tavolin,TavolinRemote,0,1.2.3.4"}}));
    EXPECT_EQ(Ask(Post("*IDN?", "")).status, 200) << "a client that sends no Origin (a script) may change";
    // The command plus MAX_API_LINE spaces is seven characters over the limit. The line is dropped
    // whole and reported as -223; the frequency still being 1000 shows that its valid beginning
    // was not executed either.
    const WebResponse response = Ask(Post("FREQ 5;" + std::string(web::MAX_API_LINE, ' ')));
    EXPECT_EQ(nlohmann::json::parse(response.body)["answered"], false);
    EXPECT_EQ(Errors(), std::vector<int>{-223});
    EXPECT_EQ(Run("FREQ?"), "1000");
}

TEST_F(WebSiteTest, AWithdrawnInstrumentIsUnavailable)
{
    // A gate that returns false without running the work. Both requests to the instrument are
    // otherwise acceptable, so the 503 comes from the gate alone.
    const auto closed = [](const web::InstrumentWork&) { return false; };
    EXPECT_EQ(site.Answer(Get("/api/state"), closed).status, 503);
    EXPECT_EQ(site.Answer(Post("OUTP ON"), closed).status, 503);
    EXPECT_EQ(site.Answer(Get("/"), closed).status, 200) << "the page needs no instrument";
}

}  // namespace
