// Reading a dialog template from a program file loaded as data.
#pragma once

#include <windows.h>

#include <vector>

struct TemplateItem {
    DWORD style;
    DWORD id;
};

// The controls of an extended dialog template in the Japanese resources; empty if there is
// none or it does not parse.
std::vector<TemplateItem> TemplateItems(HMODULE exe, int templateId);
