// The display state record at start and ddrelease
#include <gtest/gtest.h>

#include <cstring>

#include "display/screen.h"
#include "platform/headless/headless.h"
#include "platform/resultcodes.h"

// A fresh process (the threadsafe death-test style re-runs the binary) sees every field zero.
TEST(ScreenRecordDeathTest, AllZeroAtProgramStartWithTheMouseLatched) {
    // The threadsafe style re-runs the test binary, so the block runs in a process where no
    // earlier test has touched the globals.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child exits with 0 only if every byte of the record matches a value-initialised record
    // and the mouse globals hold 0, 0, 0 and latched 1.
    EXPECT_EXIT(
        {
            static const screenrecord zero{};
            bool zeroed =
                std::memcmp(&screen, &zero, sizeof screen) == 0 && screen.width == 0 && screen.dd == nullptr;
            bool mouse = mousex == 0 && mousey == 0 && mousebuttons == 0 && mouselatched == 1;
            std::exit(zeroed && mouse ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ScreenRecord, DdreleaseWithNothingOpenDoesNothing) {
    ASSERT_EQ(pfheadlessstart(), 1);
    // Clears whatever earlier tests left in the record, so the byte comparison only sees what
    // ddrelease changes.
    screen = screenrecord{};
    ddrelease();
    static const screenrecord zero{};
    EXPECT_EQ(std::memcmp(&screen, &zero, sizeof screen), 0);
}

// Builds an 8 x 8 display in 8-bit mode with a palette and three surfaces (primary, shad and
// back), each with the palette attached.
TEST(ScreenRecord, DdreleaseReleasesEveryObjectAndKeepsTheFields) {
    ASSERT_EQ(pfheadlessstart(), 1);
    screen = screenrecord{};
    pfwindowclass c{};
    c.proc = pfdefwindowproc;
    c.classname = "screen";
    pfregisterclass(&c);
    screen.window =
        pfcreatewindow(0, "screen", "t", PF_WS_VISIBLE, 0, 0, 8, 8, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(pfdisplaycreate(nullptr, &screen.dd, nullptr), 0u);
    ASSERT_EQ(pfdisplaysetcooperativelevel(screen.dd, screen.window, PF_SCL_FULLSCREEN | PF_SCL_EXCLUSIVE),
              0u);
    ASSERT_EQ(pfdisplaysetmode(screen.dd, 8, 8, 8), 0u);
    ASSERT_EQ(pfdisplaycreatepalette(screen.dd, PF_PCAPS_8BIT | PF_PCAPS_ALLOW256, screen.palette,
                                     &screen.ddpalette, nullptr),
              0u);
    // The primary's description sets only its caps; its size comes from the display mode.
    screen.primarydesc = {PF_SD_CAPS, 0, 0, 0, nullptr, {}, PF_CAPS_PRIMARYSURFACE};
    ASSERT_EQ(pfdisplaycreatesurface(screen.dd, &screen.primarydesc, &screen.primary, nullptr), 0u);
    screen.shaddesc = {PF_SD_CAPS | PF_SD_WIDTH | PF_SD_HEIGHT, 8, 8, 0, nullptr, {}, PF_CAPS_OFFSCREENPLAIN};
    // Back is described like shad, so both are 8 x 8 off-screen surfaces.
    screen.backdesc = screen.shaddesc;
    ASSERT_EQ(pfdisplaycreatesurface(screen.dd, &screen.shaddesc, &screen.shad, nullptr), 0u);
    ASSERT_EQ(pfdisplaycreatesurface(screen.dd, &screen.backdesc, &screen.back, nullptr), 0u);
    for (pfsurface* s : {screen.primary, screen.shad, screen.back})
        ASSERT_EQ(pfsurfacesetpalette(s, screen.ddpalette), 0u);
    screenrecord before = screen;
    ddrelease();
    EXPECT_EQ(std::memcmp(&screen, &before, sizeof screen), 0);  // the handles stay as they were
    pfsurfacedesc d{};
    pfpaletteentry e[1];
    // Each released surface now refuses a lock with PFERR_INVALIDOBJECT, although the record still
    // holds its handle.
    for (pfsurface* s : {screen.primary, screen.shad, screen.back})
        EXPECT_EQ(pfsurfacelock(s, nullptr, &d, 0, nullptr), PFERR_INVALIDOBJECT);
    EXPECT_EQ(pfpalettegetentries(screen.ddpalette, 0, 0, 1, e), PFERR_INVALIDOBJECT);
    // The display object is gone too: a new one can be made.
    pfdisplay* again = nullptr;
    EXPECT_EQ(pfdisplaycreate(nullptr, &again, nullptr), 0u);
    // A second ddrelease meets released objects and must not crash.
    ddrelease();
}
