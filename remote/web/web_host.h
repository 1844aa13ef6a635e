// What a program needs to serve its web page, on Windows: the page's files from its resources,
// the computer's names and addresses, and the site's facts gathered from them.
#pragma once

#include "web_site.h"

#include <cstdint>
#include <string>

namespace web {

// The page files built into the running program (web_page.rc).
PageFiles LoadPageFiles();

// The site's facts: idn is the instrument's *IDN? answer, address the IPv4 address it listens
// on (0.0.0.0: every IPv4 address of this computer).
SiteFacts GatherFacts(const std::string& idn, const std::string& address, uint16_t rawPort, bool vxi11,
                      uint16_t httpPort);

}  // namespace web
