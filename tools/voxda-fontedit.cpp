// voxda-fontedit: edits the glyphs of a font file on the screen and saves it back.
//
// usage: voxda-fontedit [font-file]     (default font.dat in the current directory; when there is
//                                        none, the installed font is edited and saved there)
//
// The display opens full screen in 8-bit mode. Left button: paint with the current colour,
// pick a colour from the palette panel, or select a glyph in the table at the bottom right;
// right button on the glyph: take the colour under the pointer (transparent included);
// arrows: remove or add the bottom row / right column; D: double the glyph; T: make black
// pixels transparent and trim every glyph; Q: save and quit. The previous file is kept as
// <font-file>.bak.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "display/graphics.h"
#include "display/screen.h"
#include "platform/platform.h"
#include "text/fontstore.h"
#include "util/helpers.h"
#include "util/outputfile.h"
#include "text/glyphedit.h"
#include "util/commandline.h"
#include "util/datafile.h"

namespace {

std::string fontpath = "font.dat";  // saved here
std::string readpath;               // read from here
constexpr const char* editname = "edited font";

int editorentry(pfinstance* instance, pfinstance*, const char*, int) {
    screen.instance = instance;
    GRAPHICS(screen.instance, 0, 0, "voxda font editor", 1, 0);
    if (screen.width == 0) {
        std::fprintf(stderr, "voxda-fontedit: no display\n");
        return 1;
    }
    if (!loadfont(readpath.c_str(), editname))
        std::printf("voxda-fontedit: %s could not be read; starting from blank glyphs\n", readpath.c_str());
    selectfont(findfont(editname));
    editfont();
    endgraphics();

    std::error_code error;
    std::string backup = fontpath + ".bak";
    if (std::filesystem::exists(fontpath, error)) {
        int length = -1;  // stays -1 when the file cannot be opened
        errno = 0;
        unsigned char* old = readwholefile(fontpath.c_str(), &length);
        bool kept = length >= 0 && (old || length == 0) &&
                    writewholefile(backup.c_str(), old, static_cast<size_t>(length));
        std::free(old);
        if (!kept) {
            std::fprintf(stderr, "voxda-fontedit: cannot keep a backup as %s (%s); the font was not saved\n",
                         oneline(backup).c_str(), std::strerror(errno ? errno : EIO));
            return 1;
        }
    }
    if (!savefont(fontpath.c_str(), editname)) {
        std::fprintf(stderr, "voxda-fontedit: cannot write %s\n", oneline(fontpath).c_str());
        return 1;
    }
    std::printf(
        "voxda-fontedit: saved %s%s\n", fontpath.c_str(),
        std::filesystem::exists(backup, error) ? (" (previous file kept as " + backup + ")").c_str() : "");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    commandline line("voxda-fontedit");
    line.option("font", &fontpath);
    line.readorhelp(
        argc, argv,
        "usage: voxda-fontedit [font-file]   (default font.dat)\n"
        "Edits the glyphs of the font on the screen; Q saves (the previous file kept as .bak).\n"
        "Without font-file and font.dat here, the installed font is edited and saved as font.dat here.\n"
        "  -h, --help  show this text\n"
        "  --version   show the version\n",
        [](const std::string& message) {
            std::fprintf(stderr, "voxda-fontedit: %s (try --help)\n", message.c_str());
            std::exit(2);
        });
    if (fontpath.empty()) {
        std::fprintf(stderr, "voxda-fontedit: the font file name is empty\n");
        return 2;
    }
    // The demo's font by default: a copy of the installed one starts here, never overwriting it.
    readpath = line.given("font") ? fontpath : datafilepath(fontpath);
    return pfrun(argc, argv, editorentry);
}
