// The texts of a program's string table, read from its executable loaded as a data file, so that
// a test expects what the program shows without a copy of it.
#pragma once

#include <windows.h>

#include <initializer_list>
#include <string>

class ProgramTexts {
public:
    explicit ProgramTexts(const std::wstring& exe);
    ~ProgramTexts();
    ProgramTexts(const ProgramTexts&) = delete;
    ProgramTexts& operator=(const ProgramTexts&) = delete;

    // String id with %1..%9 replaced by the inserts; adds a test failure and gives "" when the
    // program has no such string.
    std::wstring operator()(UINT id, std::initializer_list<std::wstring> inserts = {}) const;
    // The executable loaded as data, for its other resources; null if it could not be loaded.
    HMODULE Image() const { return image_; }

private:
    std::wstring exe_;
    HMODULE image_ = nullptr;
};
