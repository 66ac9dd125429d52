// The plug-in window on X11. QtWebKit gives windowed plug-ins no window, so the plug-in
// runs windowless: the browser hands a drawable with every GraphicsExpose event and the
// area's geometry in the NPWindow record of NPP_SetWindow.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "npapi/browser.h"
#include "npapi/npapi_x11.h"
#include "npapi/plugin_instance.h"

namespace {

// A windowless area starts black; it is first painted in the system window colour that
// a Windows window class paints before WM_PAINT (COLOR_WINDOW).
constexpr unsigned long background_rgb = 0xFFFFFF;
constexpr unsigned long foreground_rgb = 0x000000;
constexpr char empty_text_replacement[] = "foo";
// X requests carry 16-bit sizes; a browser may announce an unset size as -1.
constexpr uint32_t largest_area_side = 0x7FFF;

struct Area {
    int x;
    int y;
    unsigned int width;
    unsigned int height;
};

Area areaOf(const NPWindow& record) {
    return {record.x, record.y, std::min(record.width, largest_area_side),
            std::min(record.height, largest_area_side)};
}

// An 8-bit colour channel placed into a TrueColor mask.
unsigned long channelBits(unsigned long mask, unsigned long value) {
    if (!mask) return 0;
    const int shift = std::countr_zero(mask);
    const int bits = std::popcount(mask);
    const unsigned long scaled = bits >= 8 ? value << (bits - 8) : value >> (8 - bits);
    return (scaled << shift) & mask;
}

// A pixel value for an RGB colour; an ARGB visual gets its alpha bits set so the colour
// is opaque.
unsigned long pixelFor(const NPSetWindowCallbackStruct* info, Display* display, unsigned long rgb) {
    const Visual* visual = info ? info->visual : nullptr;
    if (!visual || (visual->c_class != TrueColor && visual->c_class != DirectColor)) {
        const int screen = DefaultScreen(display);
        return rgb ? WhitePixel(display, screen) : BlackPixel(display, screen);
    }
    const unsigned long colourMasks = visual->red_mask | visual->green_mask | visual->blue_mask;
    const unsigned long depthMask = info->depth >= 32 ? 0xFFFFFFFFUL : (1UL << info->depth) - 1;
    return channelBits(visual->red_mask, (rgb >> 16) & 0xFF) |
           channelBits(visual->green_mask, (rgb >> 8) & 0xFF) |
           channelBits(visual->blue_mask, rgb & 0xFF) | (depthMask & ~colourMasks);
}

// One line, centred both ways and clipped to the area, in the GC's default font.
void drawCentredText(Display* display, Drawable drawable, GC gc, const Area& area,
                     const char* text) {
    XFontStruct* font = XQueryFont(display, XGContextFromGC(gc));
    if (!font) return;
    const int length = static_cast<int>(std::strlen(text));
    const int textWidth = XTextWidth(font, text, length);
    const int lineHeight = font->ascent + font->descent;
    const int x = area.x + (static_cast<int>(area.width) - textWidth) / 2;
    const int y = area.y + (static_cast<int>(area.height) - lineHeight) / 2 + font->ascent;
    XRectangle clip = {static_cast<short>(area.x), static_cast<short>(area.y),
                       static_cast<unsigned short>(area.width),
                       static_cast<unsigned short>(area.height)};
    XSetClipRectangles(display, gc, 0, 0, &clip, 1, Unsorted);
    XDrawString(display, drawable, gc, x, y, text, length);
    XFreeFontInfo(nullptr, font, 1);
}

void paintArea(Display* display, Drawable drawable, const NPWindow& record, const char* text) {
    const Area area = areaOf(record);
    const auto* info = static_cast<const NPSetWindowCallbackStruct*>(record.ws_info);
    GC gc = XCreateGC(display, drawable, 0, nullptr);
    if (!gc) return;
    XSetForeground(display, gc, pixelFor(info, display, background_rgb));
    XFillRectangle(display, drawable, gc, area.x, area.y, area.width, area.height);
    XSetForeground(display, gc, pixelFor(info, display, foreground_rgb));
    XDrawRectangle(display, drawable, gc, area.x, area.y, area.width - 1, area.height - 1);
    drawCentredText(display, drawable, gc, area, text);
    XFreeGC(display, gc);
    XFlush(display);
}

// A windowed record carries its window; a windowless one carries none (the drawable
// comes with each paint event) but is usable all the same.
bool isUsable(const NPWindow& record) {
    return record.window || record.type == NPWindowTypeDrawable;
}

}  // namespace

// QtWebKit gives windowed plug-ins no window; a windowless one gets its paint events.
void PluginInstance::requestWindowMode() { NPN_SetValue(npp, NPPVpluginWindowBool, nullptr); }

bool PluginInstance::attachWindow(const NPWindow* record) {
    if (!record || !isUsable(*record)) return false;
    window = record->window;
    windowInfo = *record;
    initialized = true;
    takeOwnerWindow();
    return true;
}

// The drawable and the browser's record are forgotten; nothing was taken from them.
void PluginInstance::detachWindow() {
    window = nullptr;
    windowInfo = {};
    initialized = false;
}

bool PluginInstance::handleEvent(void* event) {
    const auto* xevent = static_cast<const XEvent*>(event);
    if (xevent->type != GraphicsExpose || !initialized) return false;
    const XGraphicsExposeEvent& expose = xevent->xgraphicsexpose;
    if (!expose.display || !expose.drawable) return false;
    if (!windowInfo.width || !windowInfo.height) return false;
    if (!displayText[0]) setText(empty_text_replacement);
    paintArea(expose.display, expose.drawable, windowInfo, displayText);
    return true;
}
