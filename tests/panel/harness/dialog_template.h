// Reading a dialog template from a program file loaded as data.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct TemplateItem {
    DWORD style;
    DWORD id;
    std::wstring text;  // empty when the template gives none, or a resource ordinal
};

// The controls of an extended dialog template in the Japanese resources; empty if there is
// none or it does not parse.
std::vector<TemplateItem> TemplateItems(HMODULE exe, int templateId);

// The caption of a dialog template, plain or extended, in the Japanese resources; empty if there
// is none or it does not parse.
std::wstring TemplateCaption(HMODULE exe, int templateId);
