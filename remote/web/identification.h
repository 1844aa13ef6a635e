// The XML identification document tools read from /lxi/identification.
#pragma once

#include "site_facts.h"

#include <string>

namespace web {

// One Interface per listening address, with its address strings, the host name and the address.
std::string IdentificationXml(const SiteFacts& facts);

// Text with &, <, >, " and ' written as entities (for XML and HTML alike).
std::string EscapeMarkup(const std::string& text);

}  // namespace web
