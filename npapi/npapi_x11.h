// The X11 part of NPAPI: the record that NPWindow.ws_info points to. Xlib defines macros
// such as None and Status, so this header comes after other headers that use them.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

struct NPSetWindowCallbackStruct {
    int32_t type;
    Display* display;
    Visual* visual;
    Colormap colormap;
    unsigned int depth;
};
