// The panel's texts, read from the Tavolin.exe the tests run.
#pragma once

#include "string_table.h"

#include <windows.h>

#include <initializer_list>
#include <string>

// One text of the program that runs in program (the file it was started from).
class PanelProgram;
std::wstring ProgramText(const PanelProgram& program, UINT id, std::initializer_list<std::wstring> inserts = {});

// The Tavolin.exe the panel tests run: recorded\Tavolin.exe beside them, a copy of the one built.
std::wstring RecordedTavolin();
// Its texts, and its image loaded as data for its other resources.
const ProgramTexts& PanelTexts();
// One of them.
std::wstring PanelText(UINT id, std::initializer_list<std::wstring> inserts = {});
