/*
 * Picks the page's language from the header in one pass. Each comma-separated item is cut into a
 * language range and its parameters, and the best weight for Japanese and for English is kept with
 * its position. The two are compared once the header is used up.
 */
#include "page_language.h"

#include <cctype>
#include <cstdlib>
#include <string>

namespace web {

namespace {

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Only range is lowered, so primary must be given in lower case. EN-us matches en; eng does not,
// as its next character is neither the end nor a hyphen.
bool Names(std::string_view range, std::string_view primary)
{
    if (range.size() < primary.size())
        return false;
    for (std::size_t i = 0; i < primary.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(range[i])) != primary[i])
            return false;
    return range.size() == primary.size() || range[primary.size()] == '-';
}

// The weight of "q=0.8" among a range's parameters; 1 when there is none, 0 when it is malformed.
double Weight(std::string_view parameters)
{
    while (!parameters.empty()) {
        const std::size_t semicolon = parameters.find(';');
        const std::string_view parameter = Trim(parameters.substr(0, semicolon));
        parameters = semicolon == std::string_view::npos ? std::string_view() : parameters.substr(semicolon + 1);
        if (parameter.size() > 2 && (parameter[0] == 'q' || parameter[0] == 'Q') && parameter[1] == '=') {
            // strtod needs a terminated string, which a view does not promise. Five characters
            // hold a weight with three decimals, such as 0.125; further digits are cut off.
            const std::string value(parameter.substr(2, 5));
            char* end = nullptr;
            const double q = std::strtod(value.c_str(), &end);
            // No number, or one outside 0 to 1, gives 0; so does NaN, for which both comparisons
            // are false.
            return end != value.c_str() && q >= 0.0 && q <= 1.0 ? q : 0.0;
        }
    }
    return 1.0;
}

}  // namespace

Language ChooseLanguage(std::string_view acceptLanguage)
{
    // Below any real weight, so even an item with q=0 is recorded as named.
    double japanese = -1.0;
    double english = -1.0;
    int japaneseAt = 0;
    int englishAt = 0;
    int index = 0;
    while (!acceptLanguage.empty()) {
        const std::size_t comma = acceptLanguage.find(',');
        const std::string_view item = acceptLanguage.substr(0, comma);
        acceptLanguage = comma == std::string_view::npos ? std::string_view() : acceptLanguage.substr(comma + 1);
        const std::size_t semicolon = item.find(';');
        const std::string_view range = Trim(item.substr(0, semicolon));
        const double q = semicolon == std::string_view::npos ? 1.0 : Weight(item.substr(semicolon + 1));
        ++index;
        // The strict comparison keeps the earlier position when a language comes again with the
        // same weight.
        if (Names(range, "ja") && q > japanese) {
            japanese = q;
            japaneseAt = index;
        } else if ((Names(range, "en") || range == "*") && q > english) {
            english = q;
            englishAt = index;
        }
    }
    // Covers both a header without Japanese (-1) and one that refuses it with q=0.
    if (japanese <= 0.0)
        return Language::English;
    // For ja,en-US;q=0.9 the weights 1 and 0.9 give Japanese; for en,ja they tie and position 2
    // against 1 gives English.
    if (japanese > english || (japanese == english && japaneseAt < englishAt))
        return Language::Japanese;
    return Language::English;
}

const char* LanguageTag(Language language)
{
    return language == Language::Japanese ? "ja" : "en";
}

}  // namespace web
