// Every text the web page shows, one table per language (page_texts.cpp). The page's template
// names them as {{key}}; the script reads them from the page.
#pragma once

#include "page_language.h"

#include <string>
#include <utility>
#include <vector>

namespace web {

using TextTable = std::vector<std::pair<std::string, std::string>>;

// The texts of one language, in the same keys for both.
const TextTable& PageTexts(Language language);

}  // namespace web
