/*
 * Collects what the web site needs from Windows: the page's files from the program's resources,
 * and the computer's names and IPv4 addresses. GatherFacts joins these with the caller's settings
 * into one SiteFacts, where addresses is what the page shows and ownNames is what a Host header
 * may name. A failed lookup gives an empty string or a shorter list, not an error. Winsock must be
 * started before GatherFacts, or getaddrinfo fails and only loopback is found. winsock2.h has to
 * precede windows.h, which would otherwise bring in the older, clashing winsock.h.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "web_host.h"
#include "web_page_ids.h"

#include <algorithm>

namespace web {

namespace {

std::string Resource(int id)
{
    // The null module means the program's own executable, so the resources must be linked into
    // that file.
    const HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(10));  // RT_RCDATA
    const HGLOBAL loaded = found == nullptr ? nullptr : LoadResource(nullptr, found);
    const void* bytes = loaded == nullptr ? nullptr : LockResource(loaded);
    if (bytes == nullptr)
        return {};
    // Resource data has no terminating zero, so the length comes from SizeofResource.
    return std::string(static_cast<const char*>(bytes), SizeofResource(nullptr, found));
}

std::string ComputerName(COMPUTER_NAME_FORMAT format)
{
    char name[256];
    // Goes in as the buffer's size and comes back as the name's length without the terminating
    // zero.
    DWORD size = sizeof name;
    return GetComputerNameExA(format, name, &size) ? std::string(name, size) : std::string();
}

// The IPv4 addresses the computer's name resolves to (its interfaces'), loopback first.
std::vector<std::string> OwnAddresses(const std::string& hostname)
{
    std::vector<std::string> addresses = {"127.0.0.1"};
    addrinfo hints{};
    // Only IPv4 results are asked for, which is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (hostname.empty() || getaddrinfo(hostname.c_str(), nullptr, &hints, &found) != 0)
        return addresses;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr &&
            std::find(addresses.begin(), addresses.end(), text) == addresses.end())
            addresses.push_back(text);
    }
    freeaddrinfo(found);
    return addresses;
}

void AddName(std::vector<std::string>& names, const std::string& name)
{
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
        names.push_back(name);
}

}  // namespace

PageFiles LoadPageFiles()
{
    return {Resource(IDR_WEB_PAGE_HTML), Resource(IDR_WEB_PAGE_CSS), Resource(IDR_WEB_PAGE_SCRIPT)};
}

SiteFacts GatherFacts(const std::string& idn, const std::string& address, uint16_t rawPort, bool vxi11,
                      uint16_t httpPort)
{
    SiteFacts facts;
    ReadIdentity(idn, facts);
    facts.hostname = ComputerName(ComputerNameDnsHostname);
    facts.rawPort = rawPort;
    facts.vxi11 = vxi11;
    facts.httpPort = httpPort;
    const std::vector<std::string> own = OwnAddresses(facts.hostname);
    if (address == "0.0.0.0") {
        // Loopback last: the addresses other computers reach come first.
        for (const std::string& a : own)
            if (a != "127.0.0.1")
                facts.addresses.push_back(a);
        facts.addresses.push_back("127.0.0.1");
    } else {
        facts.addresses.push_back(address);
    }
    for (const std::string& name : facts.addresses)
        AddName(facts.ownNames, name);
    // These are added even when the instrument listens on a single address. AddName drops repeats
    // and the empty names of failed lookups.
    for (const std::string& name : own)
        AddName(facts.ownNames, name);
    AddName(facts.ownNames, address);
    AddName(facts.ownNames, "localhost");
    AddName(facts.ownNames, facts.hostname);
    AddName(facts.ownNames, ComputerName(ComputerNameDnsFullyQualified));
    AddName(facts.ownNames, ComputerName(ComputerNameNetBIOS));
    return facts;
}

}  // namespace web
