// One cell of a frame animation: a one-byte character and its colour.
#pragma once

#include <wx/colour.h>

struct ColoredChar {
    char ch = ' ';
    wxColour colour;
};
