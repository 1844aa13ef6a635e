/*
 * Looks up texts by id, either in a given panel's own executable, loaded afresh for each call, or
 * in the recorded copy, loaded on first use and then shared.
 */
#include "program_texts.h"

#include "panel_program.h"

#include <gtest/gtest.h>

std::wstring ProgramText(const PanelProgram& program, UINT id, std::initializer_list<std::wstring> inserts)
{
    return ProgramTexts(program.Exe())(id, inserts);
}

std::wstring RecordedTavolin()
{
    return TestDirectory() + L"recorded\\Tavolin.exe";
}

const ProgramTexts& PanelTexts()
{
    static const ProgramTexts texts(RecordedTavolin());
    return texts;
}

std::wstring PanelText(UINT id, std::initializer_list<std::wstring> inserts)
{
    return PanelTexts()(id, inserts);
}
