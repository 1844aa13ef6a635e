// Checks that the controls of a dialog another process shows are the ones its template places.
#pragma once

#include "panel_program.h"

#include <windows.h>

#include <vector>

// A control as a dialog template places it, in dialog units.
enum Kind { Push,
            DefaultPush,
            Edit,
            Spin,
            Radio,
            Text,
            Icon,
            Group };
struct Control {
    Kind kind;
    int id;               // -1: none
    const wchar_t* text;  // null: the program's own choice, which must not be empty
    int x, y, w, h;
    bool group = false;  // radios and default buttons: whether WS_GROUP is set (statics always have it)
    LONG style = 0;      // further style bits that must be set
};

// Pixels per dialog unit. Both templates use the same font, so the panel's client area, which
// its template makes 206 x 291 units, gives the scale for both.
struct DialogUnits {
    double x, y;
};

DialogUnits PanelUnits(HWND panel);

// The children of dialog in z order, each with the class, id, text, place and styles given.
void ExpectControls(const PanelProgram& program, HWND dialog, const std::vector<Control>& expected, DialogUnits units);
