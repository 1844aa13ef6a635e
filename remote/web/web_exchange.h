// One HTTP request as the web site reads it, and the response it gives. The transport parses
// the request (its parser enforces the size limits) and writes the response.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace web {

struct WebRequest {
    std::string method;  // "GET", "POST", ...
    std::string target;  // "/api/state?x=1"
    std::string host;    // the Host header, empty when there is none
    bool hasOrigin = false;
    std::string origin;  // the Origin header ("null" included)
    std::string acceptLanguage;
    std::string contentType;
    std::string body;
};

struct WebResponse {
    int status = 200;
    std::string contentType;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // beside Content-Type and Content-Length
};

}  // namespace web
