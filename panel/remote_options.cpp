#include "remote_options.h"

#include <cwctype>

namespace {

std::wstring Lower(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
}

bool ReadPort(const std::wstring& text, uint16_t& port)
{
    if (text.empty() || text.size() > 5)
        return false;
    unsigned value = 0;
    for (const wchar_t c : text) {
        if (c < L'0' || c > L'9')
            return false;
        value = value * 10 + unsigned(c - L'0');
    }
    if (value > 65535)
        return false;
    port = static_cast<uint16_t>(value);
    return true;
}

// Four numbers 0..255 of at most three digits, joined by dots.
bool ReadIpv4(const std::wstring& text, std::string& address)
{
    std::size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && (pos >= text.size() || text[pos++] != L'.'))
            return false;
        const std::size_t start = pos;
        unsigned value = 0;
        while (pos < text.size() && text[pos] >= L'0' && text[pos] <= L'9' && pos - start < 3)
            value = value * 10 + unsigned(text[pos++] - L'0');
        if (pos == start || value > 255)
            return false;
    }
    if (pos != text.size())
        return false;
    address.assign(text.begin(), text.end());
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
        }
    }
    return true;
}
