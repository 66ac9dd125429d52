// The plug-in's picture on X11: a windowless area painted on GraphicsExpose, checked
// pixel by pixel on a private Xvfb.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "npapi/plugin_instance.h"
#include "tests/npapi/plugin_page.h"

// Xlib defines None and friends as macros: it comes after GoogleTest.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "npapi/npapi_x11.h"

namespace {

// The drawable's size in pixels. The pixmap, the NPWindow record, the expose event and look()'s
// scan all take their size from here, and the edge and centring checks are measured against it.
constexpr unsigned int area_width = 300;
constexpr unsigned int area_height = 50;

// Runs an Xvfb server of its own for the life of the object. A child process is started with
// -displayfd, and the parent reads the display number the server writes and opens that display. A
// failure at any step (pipe, fork, exec, an empty read) leaves display() null, which the fixture's
// SetUp turns into a failed assertion.
class PrivateXvfb {
    static constexpr int display_fd = 9;

public:
    PrivateXvfb() {
        int fds[2];
        if (pipe(fds) != 0) return;
        // In the child pid_ is 0. In the parent it is the server's pid, or -1 if fork failed; in
        // that case the read below finds no writer left and gets end of file, so no display is
        // opened.
        pid_ = fork();
        if (pid_ == 0) {
            // Seen here: Xvfb could not write its display number to descriptor 3 or 4.
            dup2(fds[1], display_fd);
            // execlp searches PATH. The 9 passed to -displayfd matches display_fd. The screen is
            // 24 bits deep, and look() reads its pixels as their low 24 bits.
            execlp("Xvfb", "Xvfb", "-displayfd", "9", "-nolisten", "tcp", "-screen", "0",
                   "640x480x24", static_cast<char*>(nullptr));
            // Reached only when exec fails. _exit ends the child without running the test
            // process's exit handlers, and the pipe end it held closes, so the parent's read
            // returns 0.
            _exit(127);
        }
        // The parent drops its own write end so that read sees end of file when the child exits
        // without writing, instead of blocking for ever.
        close(fds[1]);
        char number[16] = {};
        // At most 15 bytes are read, leaving the zeroed last byte as a terminator. strcspn then
        // cuts at the newline that follows the number: "1\n" becomes ":1".
        const ssize_t got = read(fds[0], number, sizeof number - 1);
        close(fds[0]);
        if (got > 0)
            display_ = XOpenDisplay((":" + std::string(number, strcspn(number, "\n"))).c_str());
    }
    // The Xlib connection is closed before the server is told to stop, and waitpid then reaps the
    // child so no zombie outlives the test.
    ~PrivateXvfb() {
        if (display_) XCloseDisplay(display_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    Display* display() const { return display_; }

private:
    pid_t pid_ = -1;
    Display* display_ = nullptr;
};

// Each test gets its own server (the member x is built before SetUp runs), a black pixmap standing
// for the windowless area, and an NPWindow record describing it. Tests hand the record to
// NPP_SetWindow, send expose() and inspect the pixels with look().
class PluginWindow : public PluginPage {
protected:
    void SetUp() override {
        PluginPage::SetUp();
        // Returning here on a null display keeps the X calls below from running without a
        // connection. TearDown still runs and skips the pixmap.
        ASSERT_NE(x.display(), nullptr) << "Xvfb did not start";
        Display* display = x.display();
        const int screen = DefaultScreen(display);
        // The callback struct's fields in order: type, then the default screen's display, visual,
        // colormap and depth. The plug-in reaches it through record.ws_info.
        info = {0, display, DefaultVisual(display, screen), DefaultColormap(display, screen),
                static_cast<unsigned int>(DefaultDepth(display, screen))};
        pixmap = XCreatePixmap(display, RootWindow(display, screen), area_width, area_height,
                               info.depth);
        // QtWebKit's windowless area starts black.
        GC gc = XCreateGC(display, pixmap, 0, nullptr);
        XSetForeground(display, gc, BlackPixel(display, screen));
        XFillRectangle(display, pixmap, gc, 0, 0, area_width, area_height);
        XFreeGC(display, gc);
        // record starts zeroed, so x and y stay 0 and the window covers the whole pixmap.
        record.type = NPWindowTypeDrawable;
        record.width = area_width;
        record.height = area_height;
        record.ws_info = &info;
    }

    void TearDown() override {
        // The pixmap is freed while the display is still open. x itself is destroyed only after
        // the fixture's teardown, so the server outlives this call.
        if (x.display()) XFreePixmap(x.display(), pixmap);
        PluginPage::TearDown();
    }

    // The event QtWebKit sends: width and height carry right and bottom.
    int16_t expose(NPP instance) {
        // Zero-initialised, so x, y and the other fields are 0. With the origin at 0, the right
        // and bottom edges equal the area's width and height. The return value is the plug-in's
        // event answer, which the tests expect to be 1 when it painted.
        XEvent event = {};
        event.xgraphicsexpose.type = GraphicsExpose;
        event.xgraphicsexpose.display = x.display();
        event.xgraphicsexpose.drawable = pixmap;
        event.xgraphicsexpose.width = area_width;
        event.xgraphicsexpose.height = area_height;
        return browser.pluginTable().event(instance, &event);
    }

    // edgePixels counts the one-pixel border: 2*300 + 2*50 - 4 = 696 for this area. left, right,
    // top and bottom bound the black pixels inside the border. They start past the far sides (300,
    // -1, 50, -1), so the first black pixel sets all four.
    struct Picture {
        int blackOnEdge = 0;
        int edgePixels = 0;
        int blackInside = 0;
        int left = area_width, right = -1, top = area_height, bottom = -1;  // of the text
        int otherColours = 0;
    };

    Picture look() {
        XImage* image =
            XGetImage(x.display(), pixmap, 0, 0, area_width, area_height, AllPlanes, ZPixmap);
        Picture picture;
        for (int y = 0; y < static_cast<int>(area_height); ++y) {
            for (int x0 = 0; x0 < static_cast<int>(area_width); ++x0) {
                // Only the low 24 bits are compared, so bits above them cannot turn white into
                // another colour. Any value that is neither 0 nor 0xFFFFFF counts in otherColours.
                const unsigned long pixel = XGetPixel(image, x0, y) & 0xFFFFFF;
                const bool black = pixel == 0;
                if (!black && pixel != 0xFFFFFF) ++picture.otherColours;
                const bool edge = x0 == 0 || y == 0 || x0 == static_cast<int>(area_width) - 1 ||
                                  y == static_cast<int>(area_height) - 1;
                if (edge) {
                    ++picture.edgePixels;
                    picture.blackOnEdge += black;
                } else if (black) {
                    ++picture.blackInside;
                    picture.left = std::min(picture.left, x0);
                    picture.right = std::max(picture.right, x0);
                    picture.top = std::min(picture.top, y);
                    picture.bottom = std::max(picture.bottom, y);
                }
            }
        }
        XDestroyImage(image);
        return picture;
    }

    PrivateXvfb x;
    NPSetWindowCallbackStruct info = {};
    Pixmap pixmap = 0;
    NPWindow record = {};
};

TEST_F(PluginWindow, FrameAndCentredTextOnALightBackground) {
    browser.userAgent = "Mozilla/5.0 test";
    NPP instance = browser.newInstance();
    // NPP_SetWindow comes before the expose. Without it the plug-in does not paint, as the last
    // test checks.
    ASSERT_EQ(browser.pluginTable().setwindow(instance, &record), NPERR_NO_ERROR);
    EXPECT_EQ(expose(instance), 1);

    const Picture picture = look();
    EXPECT_EQ(picture.blackOnEdge, picture.edgePixels) << "the frame is not whole";
    EXPECT_EQ(picture.otherColours, 0);
    ASSERT_GT(picture.blackInside, 20) << "no text drawn";
    const int textWidth = picture.right - picture.left + 1;
    EXPECT_LT(textWidth, static_cast<int>(area_width) - 20);
    // The midpoint of the text's box must lie within 4 px of x = 150 and within 5 px of y = 25,
    // the centre of a 300 by 50 area.
    EXPECT_NEAR((picture.left + picture.right) / 2.0, area_width / 2.0, 4.0) << "not centred";
    EXPECT_NEAR((picture.top + picture.bottom) / 2.0, area_height / 2.0, 5.0) << "not centred";
    EXPECT_GT(picture.top, 5);
}

TEST_F(PluginWindow, EmptyTextPaintsFooAndLongTextStaysInside) {
    browser.userAgent = "";
    NPP instance = browser.newInstance();
    // The second instance draws into the same pixmap, so look() afterwards sees the wide text
    // painted over the first picture.
    browser.pluginTable().setwindow(instance, &record);
    expose(instance);
    EXPECT_STREQ(static_cast<PluginInstance*>(instance->pdata)->text(), "foo");
    const Picture foo = look();
    EXPECT_GT(foo.blackInside, 5);
    EXPECT_LT(foo.right - foo.left, 40) << "three characters only";

    browser.userAgent = std::string(300, 'W');  // wider than the area: clipped at the frame
    NPP wide = browser.newInstance();
    browser.pluginTable().setwindow(wide, &record);
    expose(wide);
    const Picture clipped = look();
    EXPECT_EQ(clipped.blackOnEdge, clipped.edgePixels);
    EXPECT_EQ(clipped.otherColours, 0);
}

TEST_F(PluginWindow, NothingIsPaintedWithoutAWindowOrAfterDestruction) {
    NPP instance = browser.newInstance();
    EXPECT_EQ(expose(instance), 0) << "painted before NPP_SetWindow";
    // Nothing was painted, so the interior is still SetUp's black fill: 298 * 48 = 14304 pixels.
    EXPECT_EQ(look().blackInside, static_cast<int>((area_width - 2) * (area_height - 2)));
    browser.pluginTable().setwindow(instance, &record);
    // The instance did get a record, but after detachWindow the expose must still answer 0.
    static_cast<PluginInstance*>(instance->pdata)->detachWindow();
    EXPECT_EQ(expose(instance), 0) << "painted a forgotten drawable";
}

}  // namespace
