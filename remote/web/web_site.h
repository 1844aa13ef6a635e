// The instrument's web site: the welcome page with the front panel, its style and script, the
// identification document and the JSON API the page uses. Decides every request's answer; the
// transport only carries bytes. Rules, in order:
//   - a missing Host is 400, a Host that is not one of this computer's names or addresses 421;
//   - POST /api/scpi is the only change: an Origin other than the page's own gets 403, a body
//     that is not {"line": "<one line>"} in application/json 400 or 415;
//   - GET and HEAD read: /, /lxi, /panel (the page), /page.css, /page.js, /lxi/identification,
//     /api/state; another method on these is 405, any other path 404.
// Answer runs on the transport's thread; what touches the instrument goes through the gate,
// which runs it on the instrument's thread and waits for it.
#pragma once

#include "page_language.h"
#include "remote_instrument.h"
#include "site_facts.h"
#include "web_exchange.h"

#include <functional>
#include <string>

namespace web {

// The built-in page files.
struct PageFiles {
    std::string html;  // the template (page_render.h)
    std::string css;
    std::string script;
};

using InstrumentWork = std::function<void(scpi::RemoteInstrument&)>;
// Runs the work where the instrument's commands run and returns once it has run; false when the
// instrument is no longer served (the work did not run).
using InstrumentGate = std::function<bool(const InstrumentWork&)>;

// The longest line the API takes, as the SCPI socket: a longer one is dropped with -223.
constexpr std::size_t MAX_API_LINE = 4096;

class WebSite {
public:
    WebSite(SiteFacts facts, PageFiles files);

    WebResponse Answer(const WebRequest& request, const InstrumentGate& gate) const;

    const SiteFacts& Facts() const { return facts_; }

private:
    WebResponse Page(const WebRequest& request) const;
    WebResponse Command(const WebRequest& request, const InstrumentGate& gate) const;

    SiteFacts facts_;
    PageFiles files_;
    std::string pages_[2];  // the page in English and in Japanese
    std::string identification_;
};

// A response with a short plain-text body ("421 Misdirected Request").
WebResponse Refusal(int status);

}  // namespace web
