#include "remote_options.h"
#include "server_options.h"

#include <cwctype>

namespace {

std::wstring Lower(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
}

// The text as it stands when every character is ASCII; false otherwise.
bool Ascii(const std::wstring& text, std::string& narrow)
{
    narrow.clear();
    for (const wchar_t c : text) {
        if (c > 0x7F)
            return false;
        narrow += char(c);
    }
    return true;
}

bool ReadPort(const std::wstring& text, uint16_t& port)
{
    std::string narrow;
    return Ascii(text, narrow) && ParsePort(narrow, port);
}

// Four numbers 0..255 of at most three digits, joined by dots.
bool ReadIpv4(const std::wstring& text, std::string& address)
{
    std::string narrow;
    uint32_t parsed = 0;
    if (!Ascii(text, narrow) || !ParseIpv4(narrow, parsed))
        return false;
    address = narrow;
    return true;
}

}  // namespace

std::vector<std::wstring> SplitCommandLine(const std::wstring& line)
{
    std::vector<std::wstring> words;
    const std::size_t n = line.size();
    std::size_t i = 0;
    for (;;) {
        while (i < n && (line[i] == L' ' || line[i] == L'\t'))
            ++i;
        if (i >= n)
            return words;
        std::wstring word;
        bool quoted = false;
        while (i < n) {
            const wchar_t c = line[i];
            if (c == L'\\') {
                std::size_t backslashes = 0;
                for (; i < n && line[i] == L'\\'; ++i)
                    ++backslashes;
                if (i < n && line[i] == L'"') {
                    word.append(backslashes / 2, L'\\');
                    if (backslashes % 2 == 1) {
                        word += L'"';
                        ++i;
                    }
                } else {
                    word.append(backslashes, L'\\');
                }
            } else if (c == L'"') {
                quoted = !quoted;
                ++i;
            } else if (!quoted && (c == L' ' || c == L'\t')) {
                break;
            } else {
                word += c;
                ++i;
            }
        }
        words.push_back(word);
    }
}

bool ParseRemoteOptions(const std::vector<std::wstring>& arguments, RemoteOptions& options, std::wstring& error)
{
    for (const std::wstring& argument : arguments) {
        std::wstring name;
        std::wstring value;
        bool hasValue = false;
        if (argument.rfind(L"--", 0) == 0 || argument.rfind(L"/", 0) == 0) {
            const std::size_t prefix = argument[0] == L'/' ? 1 : 2;
            const wchar_t separator = argument[0] == L'/' ? L':' : L'=';
            const std::size_t at = argument.find(separator, prefix);
            name = Lower(argument.substr(prefix, at == std::wstring::npos ? std::wstring::npos : at - prefix));
            if (at != std::wstring::npos) {
                value = argument.substr(at + 1);
                hasValue = true;
            }
        }
        if (name == L"remote") {
            options.serve = true;
            if (hasValue && !ReadPort(value, options.port)) {
                error = argument;
                return false;
            }
        } else if (name == L"listen") {
            options.serve = true;
            if (!ReadIpv4(value, options.address)) {
                error = argument;
                return false;
            }
        } else if (name == L"vxi11") {
            const std::wstring state = Lower(value);
            if (state != L"on" && state != L"off") {
                error = argument;
                return false;
            }
            options.vxi11 = state == L"on";
        } else if (name == L"http") {
            std::string narrow;
            if (!Ascii(value, narrow) || !ParseHttp(narrow, options.http, options.httpPort)) {
                error = argument;
                return false;
            }
        }
    }
    return true;
}
