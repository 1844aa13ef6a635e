// Values put into a text from a string table: %1..%9 stand for the inserts in order, %% for %.
#pragma once

#include <string>
#include <vector>

// text with each %1..%9 replaced by its insert and %% by %; a number without an insert stays as
// written.
std::wstring FillInserts(const std::wstring& text, const std::vector<std::wstring>& inserts);
