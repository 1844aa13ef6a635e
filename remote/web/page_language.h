// The page's language: Japanese when the browser prefers it to English, else English.
#pragma once

#include <string_view>

namespace web {

enum class Language { English,
                      Japanese };

// Reads an Accept-Language header ("ja,en-US;q=0.9"): the higher weight of "ja" (or "ja-*")
// against "en" (or "en-*") and "*" wins, the earlier one on a tie; English when neither is named.
Language ChooseLanguage(std::string_view acceptLanguage);

// "en" or "ja", as Content-Language and the page's lang attribute give it.
const char* LanguageTag(Language language);

}  // namespace web
