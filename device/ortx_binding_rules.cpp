// The portable rules of the binding: export names, PE machine, the wording of a failure.
#include "ortx_binding.h"
#include "ortx_functions.h"
#include "text_inserts.h"

#include <cstring>

#define ORTX_ROW(name, result, params, args, bytes) {#name, bytes},
const OrtxFunction ORTX_FUNCTIONS[ORTX_FUNCTION_COUNT] = {ORTX_FUNCTION_TABLE(ORTX_ROW)};
#undef ORTX_ROW

#define ORTX_ONE(name, result, params, args, bytes) +1
static_assert(0 ORTX_FUNCTION_TABLE(ORTX_ONE) == ORTX_FUNCTION_COUNT, "one table line per function");
#undef ORTX_ONE

std::vector<std::string> OrtxExportNames(const OrtxFunction& function, bool stdcallDecorations)
{
    std::vector<std::string> names{function.name};
    if (stdcallDecorations) {
        const std::string suffix = "@" + std::to_string(function.argumentBytes);
        names.push_back("_" + names.front() + suffix);
        names.push_back(names.front() + suffix);
    }
    return names;
}

namespace {

uint32_t Little(const uint8_t* bytes, std::size_t count)
{
    uint32_t value = 0;
    for (std::size_t i = count; i-- > 0;)
        value = (value << 8) | bytes[i];
    return value;
}

std::wstring Widen(const std::string& text)
{
    return std::wstring(text.begin(), text.end());  // function names are ASCII
}

std::wstring Joined(const std::vector<std::wstring>& parts, const std::wstring& separator)
{
    std::wstring joined;
    for (const std::wstring& part : parts)
        joined += (joined.empty() ? L"" : separator) + part;
    return joined;
}

// The system's text as one line: an insert "%1" names the file, line breaks become spaces, and
// trailing blanks and a final full stop go, since the sentence around it ends itself.
std::wstring OneLine(std::wstring text, const std::wstring& path)
{
    for (std::size_t at = 0; (at = text.find(L"%1", at)) != std::wstring::npos; at += path.size())
        text.replace(at, 2, path);
    for (wchar_t& c : text)
        if (c == L'\r' || c == L'\n' || c == L'\t')
            c = L' ';
    while (!text.empty() && (text.back() == L' ' || text.back() == L'.' || text.back() == L'。'))
        text.pop_back();
    return text;
}

}  // namespace

uint16_t PeMachine(const uint8_t* bytes, std::size_t size)
{
    // The DOS header starts "MZ" and holds the PE header's offset at 0x3C; the PE header is
    // "PE\0\0" followed by the 16-bit Machine field.
    if (bytes == nullptr || size < 0x40 || bytes[0] != 'M' || bytes[1] != 'Z')
        return 0;
    const uint32_t offset = Little(bytes + 0x3C, 4);
    if (offset > size || size - offset < 6 || std::memcmp(bytes + offset, "PE\0\0", 4) != 0)
        return 0;
    return uint16_t(Little(bytes + offset + 4, 2));
}

int PeMachineBits(uint16_t machine)
{
    return machine == PE_MACHINE_I386 ? 32 : machine == PE_MACHINE_AMD64 ? 64
                                                                         : 0;
}

std::wstring DescribeBindFailure(const OrtxBindFailure& failure, const BindFailureTexts& texts)
{
    switch (failure.result) {
    case OrtxBindResult::Bound:
        return std::wstring();
    case OrtxBindResult::NotFound:
        return FillInserts(texts.notFound, {Joined(failure.searched, texts.listSeparator)});
    case OrtxBindResult::OtherBitness:
        return FillInserts(texts.otherBitness,
                           {failure.path, std::to_wstring(failure.libraryBits), std::to_wstring(failure.programBits)});
    case OrtxBindResult::MissingFunction: {
        std::vector<std::wstring> names;
        for (const std::string& name : failure.missing)
            names.push_back(Widen(name));
        return FillInserts(texts.missingFunction, {failure.path, Joined(names, texts.listSeparator)});
    }
    case OrtxBindResult::LoadFailed: {
        std::wstring reason = OneLine(failure.systemText, failure.path);
        if (reason.empty())
            reason = FillInserts(texts.errorNumber, {std::to_wstring(failure.systemError)});
        return FillInserts(texts.loadFailed, {failure.path, reason});
    }
    }
    return std::wstring();
}
