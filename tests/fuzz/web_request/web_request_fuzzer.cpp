// Requests from arbitrary bytes through the web site, as the transport hands them over after its
// parser: the first byte holds flags (bit 0: an Origin is sent, bit 1: the instrument is no longer
// served), the rest is method, target, Host, Origin, Accept-Language, Content-Type and body
// parted by NUL bytes. Besides the sanitizers' checks: every answer is one of the site's statuses,
// a refused request never reaches the instrument, only a POST calls the module, JSON answers
// parse and pages have every placeholder filled.
#include "recording_module.h"
#include "remote_instrument.h"
#include "web_site.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

std::string ReadPageFile(const char* name)
{
    std::ifstream file(std::string(WEB_PAGE_DIR) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

web::WebSite& Site()
{
    static web::WebSite site = [] {
        web::SiteFacts facts;
        web::ReadIdentity("Tavolin,TavolinRemote,0,1.0.0.1", facts);
        facts.hostname = "bench";
        facts.addresses = {"127.0.0.1"};
        facts.rawPort = 5025;
        facts.httpPort = 8080;
        facts.ownNames = {"127.0.0.1", "localhost", "bench"};
        return web::WebSite(facts, {ReadPageFile("page.html"), ReadPageFile("page.css"), ReadPageFile("page.js")});
    }();
    return site;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    RecordingModule& module = RecordingModule::Instance();
    module.Reset();
    static scpi::RemoteInstrument instrument("1.0.0.1");
    const uint8_t flags = data[0];
    std::string fields[7];
    std::size_t field = 0;
    for (std::size_t i = 1; i < size; ++i) {
        if (data[i] == 0 && field < 6)
            ++field;
        else
            fields[field] += static_cast<char>(data[i]);
    }
    web::WebRequest request;
    request.method = fields[0];
    request.target = fields[1];
    request.host = fields[2];
    request.hasOrigin = (flags & 1) != 0;
    request.origin = fields[3];
    request.acceptLanguage = fields[4];
    request.contentType = fields[5];
    request.body = fields[6];
    const bool served = (flags & 2) == 0;

    int gateCalls = 0;
    const web::WebResponse response = Site().Answer(request, [&](const web::InstrumentWork& work) {
        ++gateCalls;
        if (served)
            work(instrument);
        return served;
    });

    const int status = response.status;
    Check(status == 200 || status == 400 || status == 403 || status == 404 || status == 405 || status == 415 ||
          status == 421 || status == 503);
    if (status != 200 && status != 503)
        Check(gateCalls == 0);
    if (request.method != "POST")
        Check(module.calls.empty());
    if (status == 200 && response.contentType == "application/json")
        Check(!nlohmann::json::parse(response.body, nullptr, false).is_discarded());
    if (response.contentType.rfind("text/html", 0) == 0)
        Check(response.body.find("{{") == std::string::npos);
    return 0;
}
