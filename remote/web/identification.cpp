/*
 * Builds the identification document by appending strings, with the values from SiteFacts passing
 * through one escaping helper on their way in.
 */
#include "identification.h"

namespace web {

// One pass over the input, so the & of an entity just written is not escaped again: a<b becomes
// a&lt;b. Other bytes are copied unchanged, which keeps UTF-8 sequences whole.
std::string EscapeMarkup(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&#39;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

std::string IdentificationXml(const SiteFacts& facts)
{
    // Only the value is escaped; indent and name go in as they are, so they must be plain
    // literals.
    auto element = [](const std::string& indent, const char* name, const std::string& value) {
        return indent + "<" + name + ">" + EscapeMarkup(value) + "</" + name + ">\n";
    };
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<LXIDevice xmlns=\"http://lxistandard.org/InstrumentIdentification/2.0\">\n";
    xml += element("  ", "Manufacturer", facts.manufacturer);
    xml += element("  ", "Model", facts.model);
    xml += element("  ", "SerialNumber", facts.serial);
    xml += element("  ", "FirmwareRevision", facts.version);
    xml += element("  ", "ManufacturerDescription", facts.manufacturer + " " + facts.model + " two-channel function generator");
    // front() needs a non-empty list. Without addresses the document has neither this URL nor an
    // Interface; with several, the URL names the first.
    if (!facts.addresses.empty())
        xml += element("  ", "IdentificationURL",
                       "http://" + facts.addresses.front() + ":" + std::to_string(facts.httpPort) + "/lxi/identification");
    for (const std::string& address : facts.addresses) {
        xml += "  <Interface InterfaceType=\"TCPIP\" IPType=\"IPv4\">\n";
        for (const std::string& resource : AddressStrings(facts, address))
            xml += element("    ", "InstrumentAddressString", resource);
        xml += element("    ", "Hostname", facts.hostname);
        xml += element("    ", "IPAddress", address);
        xml += "  </Interface>\n";
    }
    xml += "</LXIDevice>\n";
    return xml;
}

}  // namespace web
