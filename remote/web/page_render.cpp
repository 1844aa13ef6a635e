/*
 * Turns the page template into a finished page for one language. RenderPage gathers the language's
 * texts and the site's facts into one map, and FillTemplate puts them in during a single pass over
 * the template. Values are escaped at insertion unless the key's prefix marks them as ready markup
 * or JSON, so code that builds such a value has to escape its parts first.
 */
#include "page_render.h"

#include "identification.h"
#include "page_texts.h"

#include <nlohmann/json.hpp>

namespace web {

namespace {

std::string Joined(const std::vector<std::string>& items, const char* separator)
{
    std::string joined;
    // The separator is left out while the result is still empty, so one item comes out alone and
    // two as "a, b".
    for (const std::string& item : items)
        joined += (joined.empty() ? "" : separator) + item;
    return joined;
}

std::string Inserted(std::string text, const std::string& value)
{
    const std::size_t at = text.find("%1");
    if (at != std::string::npos)
        text.replace(at, 2, value);
    return text;
}

}  // namespace

std::string FillTemplate(const std::string& page, const std::map<std::string, std::string>& values)
{
    std::string filled;
    std::size_t at = 0;
    for (;;) {
        // The search goes on in the template after the last field, never in inserted text, so a
        // value that itself holds "{{" is not expanded.
        const std::size_t open = page.find("{{", at);
        // A "{{" without a later "}}" is no field: the rest of the template is copied as written.
        const std::size_t close = open == std::string::npos ? std::string::npos : page.find("}}", open + 2);
        if (close == std::string::npos) {
            filled += page.substr(at);
            return filled;
        }
        filled += page.substr(at, open - at);
        const std::string key = page.substr(open + 2, close - open - 2);
        const auto value = values.find(key);
        if (value == values.end())
            filled += page.substr(open, close + 2 - open);
        else if (key.rfind("html_", 0) == 0 || key.rfind("json_", 0) == 0)
            filled += value->second;
        else
            filled += EscapeMarkup(value->second);
        at = close + 2;
    }
}

std::string RenderPage(const std::string& page, const SiteFacts& facts, Language language)
{
    const TextTable& texts = PageTexts(language);
    std::map<std::string, std::string> values(texts.begin(), texts.end());
    nlohmann::json scriptTexts = nlohmann::json::object();
    for (const auto& [key, text] : texts)
        scriptTexts[key] = text;
    std::string json = scriptTexts.dump();
    // Inside a script element "</" would end it.
    for (std::size_t at = 0; (at = json.find("</", at)) != std::string::npos; at += 3)
        json.replace(at, 2, "<\\/");
    values["json_texts"] = json;
    values["lang"] = LanguageTag(language);
    // "Channel %1" becomes "Channel 0" and "Channel 1" for the template, while json_texts keeps
    // the pattern with its "%1".
    values["channel_0"] = Inserted(values["channel"], "0");
    values["channel_1"] = Inserted(values["channel"], "1");
    values["idn_manufacturer"] = facts.manufacturer;
    values["idn_model"] = facts.model;
    values["idn_serial"] = facts.serial;
    values["idn_version"] = facts.version;
    values["site_hostname"] = facts.hostname;
    values["site_addresses"] = Joined(facts.addresses, ", ");
    std::string resources;
    for (const std::string& address : facts.addresses) {
        for (const std::string& resource : AddressStrings(facts, address)) {
            // FillTemplate inserts html_resources as it is, so the strings and the button's text
            // are escaped here.
            const std::string escaped = EscapeMarkup(resource);
            resources += "<li><code>" + escaped + "</code> <button type=\"button\" data-copy=\"" + escaped +
                         "\" title=\"" + escaped + "\">" + EscapeMarkup(values["copy"]) + "</button></li>\n";
        }
    }
    values["html_resources"] = resources;
    return FillTemplate(page, values);
}

}  // namespace web
