// The page from its template: {{key}} is replaced by the key's value, HTML-escaped; keys
// starting with "html_" or "json_" are inserted as they are (built here, already safe).
#pragma once

#include "page_language.h"
#include "site_facts.h"

#include <map>
#include <string>

namespace web {

// Fills the template; a key without a value stays as written.
std::string FillTemplate(const std::string& page, const std::map<std::string, std::string>& values);

// The welcome page and front panel in one language.
std::string RenderPage(const std::string& page, const SiteFacts& facts, Language language);

}  // namespace web
