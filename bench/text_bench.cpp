// Benchmarks of fonts and text: loading font.dat, deriving styled fonts, the status text, markup.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "display/screen.h"
#include "raster/blendtables.h"
#include "raster/pixels.h"
#include "raster/sprites.h"
#include "tests/support/memoryscreen.h"
#include "text/fontstore.h"
#include "text/markup.h"
#include "text/styles.h"
#include "text/textdraw.h"

namespace {

// assets/font.dat of this source tree.
std::string fontfile() {
    return (std::filesystem::path(__FILE__).parent_path().parent_path() / "assets" / "font.dat").string();
}

// A 1920 × 1080 8-bit frame in plain memory with the standard palette, the raster and blend
// routines for it, blend tables computed in a scratch directory, and "normal" loaded.
struct textbench {
    // The frame's bytes, handed to memoryscreen in the constructor; the one shared instance from
    // bench() keeps them for every benchmark.
    std::vector<uint8_t> pixels;
    textbench() {
        memoryscreen(pixels, 1, 1920, 1080);
        std::filesystem::path old = std::filesystem::current_path();
        // The process id in the name keeps two benchmark processes from sharing the scratch
        // directory.
        std::filesystem::path scratch =
            std::filesystem::temp_directory_path() / ("voxda_textbench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(scratch);
        // makeblendtables and selectblendroutines run with the scratch directory as the working
        // directory; the old directory is restored and the scratch removed straight after.
        std::filesystem::current_path(scratch);
        makeblendtables();
        selectblendroutines();
        std::filesystem::current_path(old);
        std::filesystem::remove_all(scratch);
        // Loads font.dat only when no font named normal is in the store yet.
        if (!findfont("normal")) loadfont(fontfile().c_str(), "normal");
        selectfont(findfont("normal"));
    }
};

textbench& bench() {
    // Built on the first call and kept for the process; each benchmark calls bench() before its
    // loop, so the setup is never timed.
    static textbench b;
    return b;
}

const char* const statustext = "distance=-2m\ntime=-7.92493e-06ms\nbeam=100%";

void BM_LoadFontFile(benchmark::State& state) {
    bench();
    std::string path = fontfile();
    for (auto _ : state) {
        // A separate name leaves normal untouched, and deleting the copy in the same timed
        // iteration keeps the store from growing.
        loadfont(path.c_str(), "bench copy");
        deletefont(findfont("bench copy"));
    }
}
BENCHMARK(BM_LoadFontFile);

void BM_DeriveFont(benchmark::State& state, const char* style) {
    bench();
    for (auto _ : state) {
        font* f = fontforstyle(style);
        benchmark::DoNotOptimize(f);
        // Only fontforstyle is timed; deleting each derived font is paused out.
        state.PauseTiming();
        deletefont(f);
        state.ResumeTiming();
    }
}
BENCHMARK_CAPTURE(BM_DeriveFont, bold, "normal:bold")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DeriveFont, small, "normal:small")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DeriveFont, large, "normal:size=20")->Unit(benchmark::kMillisecond);

void BM_DrawStatusText(benchmark::State& state) {
    bench();
    for (auto _ : state) {
        drawtext(0, 0, 0, statustext, 15);
        // Keeps the frame writes from being optimised away.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DrawStatusText);

// The same three lines the straightforward way: every glyph pixel through the clipped
// per-pixel writer, as drawtext does only for glyphs on the window's edge.
void BM_DrawStatusTextPerPixel(benchmark::State& state) {
    bench();
    // The gap between glyphs is the cell width times tracking, rounded to nearest: a width of 8
    // and tracking of 0.1 give 0.8 + 0.5, floored to 1 pixel.
    int sp = static_cast<int>(std::floor(currentcellwidth * static_cast<double>(tracking) + 0.5));
    for (auto _ : state) {
        int x = 0, y = 0;
        for (const char* p = statustext; *p; p++) {
            unsigned char g = static_cast<unsigned char>(*p);
            if (g == '\n') {
                x = 0;
                y += currentmaxheight + 1;
                continue;
            }
            // Bytes 0 and 1 are the glyph's width and height, then its rows: at width 6, row 1
            // column 2 is byte 2 + 6 + 2 = 10.
            const unsigned char* glyph = currentglyphs[g];
            for (int r = 0; r < glyph[1]; r++)
                for (int c = 0; c < glyph[0]; c++) {
                    unsigned char v = glyph[2 + r * glyph[0] + c];
                    // Only values strictly between 0 and 255 go through glyphpixel, blended with
                    // colour 15.
                    if (v != 0 && v != 255) glyphpixel(x + c, y + r, multiplytable[blendentry(15, v)]);
                }
            x += glyph[0] + sp;
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DrawStatusTextPerPixel);

void BM_MarkupLabel(benchmark::State& state) {
    const char* label = "p_T of pi^+ -> mu^+ nu_mu: sigma_{xy} = 2.5 mum, Delta^{++} at 1232 MeV";
    char buffer[256];
    for (auto _ : state) {
        // The label is copied back each iteration, so every markup call starts from the same text
        // in the buffer.
        std::strcpy(buffer, label);
        markup(buffer, sizeof buffer, 2);
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(BM_MarkupLabel);

}  // namespace
