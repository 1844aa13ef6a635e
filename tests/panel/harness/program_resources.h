// The fixture of the tests that read the recorded Tavolin.exe's resources without running it.
#pragma once

#include "dialog_template.h"
#include "panel_fixture.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

// The program file itself, loaded as data: what its resources hold before any window is made.
class ProgramResources : public testing::Test {
protected:
    void SetUp() override
    {
        exe = PanelTexts().Image();
        ASSERT_NE(exe, nullptr) << "could not load " << RecordedTavolin();
    }

    // The controls of an extended dialog template in the Japanese resources; empty if there is
    // none or it does not parse.
    std::vector<TemplateItem> TemplateItems(int templateId) const { return ::TemplateItems(exe, templateId); }

    HMODULE exe = nullptr;
};
