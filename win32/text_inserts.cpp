/*
 * Builds the result in one left-to-right pass, so percent signs inside an inserted value are not
 * expanded again.
 */
#include "text_inserts.h"

std::wstring FillInserts(const std::wstring& text, const std::vector<std::wstring>& inserts)
{
    std::wstring result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A percent sign at the very end pairs with a null and is copied unchanged.
        const wchar_t next = i + 1 < text.size() ? text[i + 1] : L'\0';
        if (text[i] == L'%' && next == L'%') {
            result += L'%';
            ++i;
        } else if (text[i] == L'%' && next >= L'1' && next <= L'9' && std::size_t(next - L'1') < inserts.size()) {
            result += inserts[std::size_t(next - L'1')];
            ++i;
        } else {
            result += text[i];
        }
    }
    return result;
}
