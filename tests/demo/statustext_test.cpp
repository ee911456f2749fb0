// The demo's status text in the shipped font: what drawtext draws for the first frame's state.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "demo/drawing.h"
#include "raster/blendtables.h"
#include "tests/support/textfixture.h"
#include "text/fontstore.h"
#include "text/textdraw.h"

using namespace textfixture;

namespace {

class TextdrawTest : public display {};

}  // namespace

TEST_F(TextdrawTest, DemoStatusTextInTheShippedFont) {
    opendisplay(1, 320, 64);
    for (int v = 0; v < 255; v++) {  // test tables: white keeps a value, black takes it
        multiplytable[blendentry(15, v)] = static_cast<uint8_t>(v);
        screenblendtable[blendentry(0, v)] = static_cast<uint8_t>(v);
    }
    ASSERT_EQ(loadfont(VOXDA_SOURCE_DIR "/assets/font.dat", "normal"), 1);
    EXPECT_EQ(currentmaxheight, 15);
    // The first frame: distance -2 m, time -2 / 252368289.06897998 / 0.001 ms, all 10000 left.
    drawtext(0, 0, 0, "distance=-2m\ntime=-7.92493e-06ms\nbeam=100%", 15);
    std::vector<uint8_t> expected = pixels;
    clearpixels();
    drawstatustext(-2.0, 10000);
    EXPECT_EQ(pixels, expected);
    // Three lines 16 pixels apart, each starting at the left edge.
    for (int line = 0; line < 3; line++) {
        bool any = false, left = false;
        for (int y = 16 * line; y < 16 * line + 15; y++)
            for (int x = 0; x < 320; x++) {
                any = any || lit(x, y);
                left = left || (x < 3 && lit(x, y));
            }
        EXPECT_TRUE(any && left) << line;
    }
    EXPECT_GT(litbox().bottom, 32);
    EXPECT_LT(litbox().bottom, 48);
}
