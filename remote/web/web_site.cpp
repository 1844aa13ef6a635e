/*
 * Turns one parsed request into one response, without handling sockets. The constructor renders
 * both language versions of the page and the identification document once, so most paths just
 * return a stored body. Only /api/state and /api/scpi reach the instrument, through a function
 * handed to the gate. Answer checks the Host first, then chooses by path and method, leaving the
 * page and the command to Page and Command. These methods change no member.
 */
#include "web_site.h"

#include "identification.h"
#include "instrument_view.h"
#include "page_render.h"
#include "request_rules.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace web {

namespace {

// A status without a case here is sent with the text "Error", so a new refusal needs its own line.
const char* Reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 421: return "Misdirected Request";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Error";
    }
}

WebResponse Content(const char* type, std::string body)
{
    WebResponse response;
    response.contentType = type;
    response.body = std::move(body);
    return response;
}

// HTTP requires a 405 response to name the permitted methods in Allow.
WebResponse NotAllowed(const char* allow)
{
    WebResponse response = Refusal(405);
    response.headers.emplace_back("Allow", allow);
    return response;
}

// The media type of a Content-Type header, lower case, without parameters.
std::string MediaType(const std::string& contentType)
{
    // Without a semicolon find gives npos and the whole text is kept. "Application/JSON ;
    // charset=utf-8" becomes "application/json".
    std::string type = contentType.substr(0, contentType.find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t'))
        type.pop_back();
    for (char& c : type)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return type;
}

}  // namespace

WebResponse Refusal(int status)
{
    WebResponse response;
    response.status = status;
    response.contentType = "text/plain; charset=utf-8";
    response.body = std::to_string(status) + " " + Reason(status) + "\n";
    return response;
}

// Reads facts_ and not the parameter, which has been moved from by then; facts_ must therefore be
// declared before identification_ in the class.
WebSite::WebSite(SiteFacts facts, PageFiles files)
    : facts_(std::move(facts)), files_(std::move(files)), identification_(IdentificationXml(facts_))
{
    // Page picks by the same indexes: 0 is English, 1 is Japanese.
    pages_[0] = RenderPage(files_.html, facts_, Language::English);
    pages_[1] = RenderPage(files_.html, facts_, Language::Japanese);
}

WebResponse WebSite::Answer(const WebRequest& request, const InstrumentGate& gate) const
{
    if (request.host.empty())
        return Refusal(400);
    if (!HostAllowed(request.host, facts_.ownNames))
        return Refusal(421);
    const std::string path = request.target.substr(0, request.target.find('?'));
    if (path.empty() || path[0] != '/')
        return Refusal(400);
    // HEAD gets the same response as GET here; the server drops the body when sending.
    const bool read = request.method == "GET" || request.method == "HEAD";

    if (path == "/api/scpi")
        return request.method == "POST" ? Command(request, gate) : NotAllowed("POST");

    WebResponse response;
    if (path == "/" || path == "/lxi" || path == "/panel") {
        if (!read)
            return NotAllowed("GET, HEAD");
        response = Page(request);
    } else if (path == "/page.css") {
        response = Content("text/css; charset=utf-8", files_.css);
    } else if (path == "/page.js") {
        response = Content("text/javascript; charset=utf-8", files_.script);
    } else if (path == "/lxi/identification") {
        response = Content("application/xml; charset=utf-8", identification_);
    } else if (path == "/api/state") {
        // Tested before the gate, so that a wrong method does not occupy the instrument; the fixed
        // files can leave it to the test at the end.
        if (!read)
            return NotAllowed("GET, HEAD");
        std::string state;
        // The function writes to a local variable by reference, so the gate must be done with it
        // before returning. False from the gate becomes 503.
        if (!gate([&](scpi::RemoteInstrument& instrument) { state = StateJson(instrument); }))
            return Refusal(503);
        response = Content("application/json", std::move(state));
        response.headers.emplace_back("Cache-Control", "no-store");
    } else {
        return Refusal(404);
    }
    if (!read)
        return NotAllowed("GET, HEAD");
    return response;
}

WebResponse WebSite::Page(const WebRequest& request) const
{
    const Language language = ChooseLanguage(request.acceptLanguage);
    WebResponse response = Content("text/html; charset=utf-8", pages_[language == Language::Japanese ? 1 : 0]);
    response.headers.emplace_back("Content-Language", LanguageTag(language));
    // Tells caches that the same address has a different page for each language preference.
    response.headers.emplace_back("Vary", "Accept-Language");
    response.headers.emplace_back("Cache-Control", "no-cache");
    return response;
}

WebResponse WebSite::Command(const WebRequest& request, const InstrumentGate& gate) const
{
    // Clients other than browsers usually send no Origin, so its absence is accepted.
    if (request.hasOrigin && !OriginAllowed(request.origin, request.host))
        return Refusal(403);
    // An HTML form cannot send this type, and a script from another site must first ask with
    // OPTIONS, which Answer refuses on this path.
    if (MediaType(request.contentType) != "application/json")
        return Refusal(415);
    // With false as the last argument a syntax error gives a discarded value instead of an
    // exception; it is no object, so the answer is 400.
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("line") || !body["line"].is_string())
        return Refusal(400);
    const std::string line = body["line"].get<std::string>();
    // One request carries one command line, so a line break inside it is refused.
    if (line.find('\n') != std::string::npos)
        return Refusal(400);
    std::string answer;
    const bool ran = gate([&](scpi::RemoteInstrument& instrument) {
        // A line of exactly MAX_API_LINE still runs. A longer one is reported to the instrument
        // and not executed; an empty line runs in its place, so the client still gets the usual
        // JSON.
        if (line.size() > MAX_API_LINE) {
            instrument.LineTooLong();
            answer = RunLineJson(instrument, "");
        } else {
            answer = RunLineJson(instrument, line);
        }
    });
    if (!ran)
        return Refusal(503);
    WebResponse response = Content("application/json", std::move(answer));
    response.headers.emplace_back("Cache-Control", "no-store");
    return response;
}

}  // namespace web
