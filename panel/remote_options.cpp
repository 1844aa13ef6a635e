/*
 * Turns a command line into RemoteOptions in two steps: SplitCommandLine cuts it into words, and
 * ParseRemoteOptions acts on the option names it knows. Values go through SetOption, which narrows
 * and lowercases them and leaves the verdict on their content to SetServiceOption.
 */
#include "remote_options.h"

#include <cctype>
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
        // Up to 0x7F the cast to char loses nothing; beyond it the text is refused rather than
        // altered.
        if (c > 0x7F)
            return false;
        narrow += char(c);
    }
    return true;
}

// Sets the option from a value that must be ASCII; its case does not matter.
bool SetOption(RemoteOptions& options, remote::ServiceOption option, const std::wstring& value)
{
    std::string narrow;
    if (!Ascii(value, narrow))
        return false;
    for (char& c : narrow)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return remote::SetServiceOption(options, option, narrow);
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
        // Quotes toggle grouping anywhere in a word and are dropped, so --listen="a b" is one
        // word. A pair of quotes alone gives an empty word, and an unclosed quote runs to the end
        // of the line.
        bool quoted = false;
        while (i < n) {
            const wchar_t c = line[i];
            if (c == L'\\') {
                std::size_t backslashes = 0;
                for (; i < n && line[i] == L'\\'; ++i)
                    ++backslashes;
                if (i < n && line[i] == L'"') {
                    // Three backslashes and a quote give one backslash and a literal quote. Four
                    // give two backslashes, and the quote is left for the next pass, which toggles
                    // quoted.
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
            // For /remote:5025 the prefix is 1 and the colon is at 7, so the name is the 6
            // characters "remote" and the value "5025". The styles do not mix: --remote:5025
            // yields the name "remote:5025", which matches nothing and is ignored.
            const std::size_t prefix = argument[0] == L'/' ? 1 : 2;
            const wchar_t separator = argument[0] == L'/' ? L':' : L'=';
            const std::size_t at = argument.find(separator, prefix);
            name = Lower(argument.substr(prefix, at == std::wstring::npos ? std::wstring::npos : at - prefix));
            if (at != std::wstring::npos) {
                value = argument.substr(at + 1);
                hasValue = true;
            }
        }
        bool ok = true;
        if (name == L"remote") {
            options.serve = true;
            // A bare option keeps the port already in options, while --remote= passes its empty
            // value on to be judged.
            ok = !hasValue || SetOption(options, remote::ServiceOption::Port, value);
        } else if (name == L"listen") {
            options.serve = true;
            ok = SetOption(options, remote::ServiceOption::Address, value);
        } else if (name == L"vxi11") {
            // Unlike listen, neither this nor http sets serve, so on their own they start nothing.
            ok = SetOption(options, remote::ServiceOption::Vxi11, value);
        } else if (name == L"http") {
            ok = SetOption(options, remote::ServiceOption::Http, value);
        }
        // Parsing ends at the first bad argument; what earlier ones set stays in options.
        if (!ok) {
            error = argument;
            return false;
        }
    }
    return true;
}
