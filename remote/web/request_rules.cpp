/*
 * Decides from the text of the Host and Origin headers whether a request is meant for this site;
 * no name is looked up. Both checks rest on SplitHost, which separates the port and normalizes the
 * name, so "LOCALHOST.:8080" and "localhost" count as the same name. A header it cannot split is
 * refused.
 */
#include "request_rules.h"

#include <algorithm>
#include <cctype>

namespace web {

namespace {

std::string Lower(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// At most five digits, so std::stoul in OriginAllowed cannot overflow.
bool AllDigits(std::string_view text)
{
    return !text.empty() && text.size() <= 5 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// Letters, digits, '-', '.' and '_' (a name or an IPv4 address); ':' and hex digits inside brackets.
bool NameCharacters(std::string_view name)
{
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
        return std::all_of(name.begin() + 1, name.end() - 1,
                           [](unsigned char c) { return std::isxdigit(c) != 0 || c == ':' || c == '.'; });
    return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_';
    });
}

// Splits "name[:port]" into the normalized name and the port ("" when none); false when malformed.
bool SplitHost(std::string_view host, std::string& name, std::string& port)
{
    std::string_view rest = host;
    port.clear();
    const std::size_t close = rest.rfind(']');
    const std::size_t colon = rest.rfind(':');
    // A colon starts a port only after the closing bracket: in "[::1]" the last colon is at 2 and
    // the bracket at 4, so there is no port; in "[::1]:80" the colon is at 5.
    if (colon != std::string_view::npos && (close == std::string_view::npos || colon > close)) {
        port = std::string(rest.substr(colon + 1));
        rest = rest.substr(0, colon);
        // A colon with nothing after it is malformed too, since AllDigits refuses empty text.
        if (!AllDigits(port))
            return false;
    }
    if (!rest.empty() && rest.back() == '.')
        rest.remove_suffix(1);
    if (!NameCharacters(rest))
        return false;
    name = Lower(rest);
    return true;
}

}  // namespace

std::string HostName(std::string_view host)
{
    std::string name;
    std::string port;
    return SplitHost(host, name, port) ? name : std::string();
}

bool HostAllowed(std::string_view host, const std::vector<std::string>& names)
{
    const std::string name = HostName(host);
    // Without this an unusable Host would equal an unusable entry in names, as both give an empty
    // name.
    if (name.empty())
        return false;
    return std::any_of(names.begin(), names.end(), [&](const std::string& allowed) { return HostName(allowed) == name; });
}

bool OriginAllowed(std::string_view origin, std::string_view host)
{
    constexpr std::string_view SCHEME = "http://";
    if (origin.size() <= SCHEME.size() || Lower(origin.substr(0, SCHEME.size())) != SCHEME)
        return false;
    std::string originName;
    std::string originPort;
    std::string hostName;
    std::string hostPort;
    if (!SplitHost(origin.substr(SCHEME.size()), originName, originPort) || !SplitHost(host, hostName, hostPort))
        return false;
    if (originPort.empty())
        originPort = "80";
    if (hostPort.empty())
        hostPort = "80";
    return originName == hostName && std::stoul(originPort) == std::stoul(hostPort);
}

}  // namespace web
