// The panel's command line. Without any of these arguments the panel serves nothing; other
// arguments are ignored, as they always were.
//   /remote  --remote                 serve remote commands on 127.0.0.1:5025
//   /remote:PORT  --remote=PORT       ... on that TCP port (0 picks a free one)
//   /listen:ADDRESS  --listen=ADDRESS ... on that IPv4 address (implies /remote)
//   /vxi11:on|off  --vxi11=on|off     VXI-11 beside the raw socket (default on)
//   /http:PORT|off  --http=PORT|off   the web page on that TCP port (default 8080; 0 picks one)
// Option names and values are read without regard to case. Portable: the program hands over its arguments.
#pragma once

#include "server_options.h"

#include <string>
#include <vector>

// The service's options (address, port, VXI-11), and whether to serve at all.
struct RemoteOptions : remote::ServiceOptions {
    bool serve = false;
};

// Splits a command line as Windows programs' start-up code does: white space between arguments,
// double quotes around spaces, 2n backslashes before a quote give n and the quote groups, 2n+1
// give n and a literal quote. The first word is the program's.
std::vector<std::wstring> SplitCommandLine(const std::wstring& line);

// Reads the arguments after the program name; false with the offending argument in error.
bool ParseRemoteOptions(const std::vector<std::wstring>& arguments, RemoteOptions& options, std::wstring& error);
