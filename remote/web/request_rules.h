// Who may ask: the Host a request names must be one of this computer's own names or addresses,
// so a page of another site cannot reach the instrument through a name that resolves here (DNS
// rebinding); a change's Origin, when sent, must be the page's own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace web {

// The host part of a Host header, lower case, without port or trailing dot ("[::1]" keeps its
// brackets); empty when the header is not a host with an optional numeric port.
std::string HostName(std::string_view host);

// True when the Host header names one of `names` (compared as HostName gives them).
bool HostAllowed(std::string_view host, const std::vector<std::string>& names);

// True when Origin is the page's own: "http://" and the request's Host (the default port 80
// may be left out of either). "null" and every other origin are refused.
bool OriginAllowed(std::string_view origin, std::string_view host);

}  // namespace web
