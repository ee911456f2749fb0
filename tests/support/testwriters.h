// Test helper: every writer of a file users keep, each able to write two different versions of its
// file, for the tests that disturb writes (a killed writer, a read-only directory, a full disk).
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "display/palette.h"
#include "display/screen.h"
#include "platform/platform.h"
#include "platform/script.h"
#include "raster/blendtables.h"
#include "raster/export.h"
#include "raster/pixels.h"
#include "util/outputfile.h"
#include "tests/support/testprocess.h"
#include "text/fontstore.h"
#include "util/dynarray.h"

// A drawing surface in memory for the BMP and palette writers.
inline std::vector<uint8_t> writersurfacepixels;
inline void openwritersurface(int w, int h, int shade) {
    screen.bytesperpixel = 1;
    screen.width = w;
    screen.height = h;
    screen.clipleft = screen.cliptop = 0;
    screen.shadpitch = w;
    writersurfacepixels.assign(static_cast<size_t>(w) * h, 0);
    for (size_t k = 0; k < writersurfacepixels.size(); ++k)
        writersurfacepixels[k] = static_cast<uint8_t>(k * 7 + shade);
    screen.shadpixels = writersurfacepixels.data();
    for (int i = 0; i < 256; i++) screen.palette[i] = {uint8_t(i), uint8_t(255 - i), uint8_t(i * shade), 4};
    selectpixelroutines();
}

// One writer of a file: writes version 0 or 1 of the file at path and says whether it did. A
// program that refuses leaves its standard error in *message (when message is not null).
struct filewriter {
    const char* name;     // also the file's name in the tests' directories
    const char* program;  // the program of this build that writes it, or null for a function
    std::function<bool(const std::string& path, int version, std::string* message)> write;
};

// Runs a program of this build with the arguments, standard output thrown away and standard
// error read through a pipe (so neither a read-only directory nor a file-size limit touches it).
// True when it ended with status 0; otherwise its standard error goes to *message.
inline bool runwriterprogram(const char* program, const std::vector<std::string>& args,
                             std::string* message) {
    int pipefds[2];
    if (pipe(pipefds) != 0) return false;
    std::fflush(stdout);
    std::fflush(stderr);
    const std::string path = builtprogram(program);
    pid_t child = fork();
    if (child == 0) {
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(pipefds[1], 2);
        close(pipefds[0]);
        std::vector<char*> argv{const_cast<char*>(path.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    close(pipefds[1]);
    std::string err;
    char buffer[4096];
    for (ssize_t n; (n = read(pipefds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        err.append(buffer, static_cast<size_t>(n));
    }
    close(pipefds[0]);
    int raw = 0;
    waitpid(child, &raw, 0);
    const bool ok = WIFEXITED(raw) && WEXITSTATUS(raw) == 0;
    if (!ok && message) {
        *message = err;
        if (WIFSIGNALED(raw)) *message += "(ended by signal " + std::to_string(WTERMSIG(raw)) + ")";
    }
    return ok;
}

// The bytes of a blend-table cache file, version 0 or 1.
inline std::vector<unsigned char> writercachebytes(int version) {
    std::vector<unsigned char> bytes(blendcachesize);
    for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<unsigned char>(version ? k * 13 : 0x11);
    return bytes;
}

// The path without its last extension (the prefix a study tool is given).
inline std::string withoutextension(const std::string& path) {
    return std::filesystem::path(path).replace_extension().string();
}

// The writers that are functions of the libraries (a killed child stops them where it stands).
inline const std::vector<filewriter>& functionwriters() {
    static const std::vector<filewriter> writers = {
        {"crarray.cgf", nullptr,
         [](const std::string& path, int version, std::string*) {
             return writeblendcache(path.c_str(), writercachebytes(version).data());
         }},
        {"font.dat", nullptr,
         [](const std::string& path, int version, std::string*) {
             blendtablesbuilt = 1;  // no cache file of its own
             std::vector<unsigned char> bytes;
             for (int g = 0; g < glyphcount; ++g) {
                 int w = 1 + (g + version) % 7, h = 2 + version;
                 bytes.push_back(static_cast<unsigned char>(w));
                 bytes.push_back(static_cast<unsigned char>(h));
                 for (int k = 0; k < w * h; ++k)
                     bytes.push_back(static_cast<unsigned char>(16 + (g + k) % 200));
             }
             makefont(bytes.data(), static_cast<int>(bytes.size()), version ? "one" : "zero");
             return savefont(path.c_str(), version ? "one" : "zero") == 1;
         }},
        {"export.bmp", nullptr,
         [](const std::string& path, int version, std::string*) {
             openwritersurface(40 + version, 30 + version, 3 + version);
             return savebmp(0, 0, screen.width, screen.height, path.c_str()) == 1;
         }},
        {"palette.txt", nullptr,
         [](const std::string& path, int version, std::string*) {
             openwritersurface(4, 4, version ? 200 : 1);
             return savepalette(path.c_str()) == 1;
         }},
        {"beam.bin", nullptr,
         [](const std::string& path, int version, std::string*) {
             dynarray a;
             dynarrayinit(&a, 40);
             unsigned char element[40];
             for (int n = 0; n < 2000 + 500 * version; ++n) {
                 for (int k = 0; k < 40; ++k) element[k] = static_cast<unsigned char>(n + k + version);
                 dynarrayappend(&a, element);
             }
             bool ok = version ? dynarraysave(&a, path.c_str()) : dynarraysavecompact(&a, path.c_str());
             dynarrayrelease(a);
             return ok;
         }},
        {"frame000001.bmp", nullptr,
         [](const std::string& path, int version, std::string* message) {
             std::vector<uint8_t> pixels(static_cast<size_t>(64) * 48 * 3);
             for (size_t k = 0; k < pixels.size(); ++k) pixels[k] = static_cast<uint8_t>(k * 5 + version);
             pfframe frame{};
             frame.number = 1;
             frame.width = 64;
             frame.height = 48 - 8 * version;
             frame.bitsperpixel = 24;
             frame.pitch = 64 * 3;
             frame.pixels = pixels.data();
             std::string error;
             const bool ok = pfwriteframebmp(path.c_str(), frame, error);
             if (!ok && message) *message = error;
             return ok;
         }},
        {"study.svg", nullptr,
         [](const std::string& path, int version, std::string* message) {
             std::string bytes = "<svg>";
             for (int k = 0; k < 3000 + 1000 * version; ++k) bytes += "<g id='" + std::to_string(k) + "'/>";
             bytes += "</svg>\n";
             const bool ok = writewholefile(path.c_str(), bytes.data(), bytes.size());
             if (!ok && message) *message = path + ": cannot write: " + std::strerror(errno);
             return ok;
         }},
    };
    return writers;
}

// The programs that write files, each run as its own process.
inline const std::vector<filewriter>& programwriters() {
    static const std::vector<filewriter> writers = {
        {"track-out.bin", "voxda-track",
         [](const std::string& path, int version, std::string* message) {
             return runwriterprogram(
                 "voxda-track", {"--frames", version ? "1" : "0", "--threads", "1", "--out", path}, message);
         }},
        {"decay.dat", "voxda-decay",
         [](const std::string& path, int version, std::string* message) {
             return runwriterprogram("voxda-decay", {"-n", "300", "--seed", version ? "2" : "1", "-o", path},
                                     message);
         }},
        {"optics.png", "voxda-optics",
         [](const std::string& path, int version, std::string* message) {
             return runwriterprogram(
                 "voxda-optics",
                 {"--energy", version ? "700MeV:900MeV:3" : "800MeV", "-o", withoutextension(path)}, message);
         }},
        {"da.csv", "voxda-da",
         [](const std::string& path, int version, std::string* message) {
             return runwriterprogram(
                 "voxda-da",
                 {"--amplitude", version ? "1mm:20mm:3" : "1mm:20mm:2", "--angles", "0:90:2", "--cells", "2",
                  "--threads", "1", "--quiet", "-o", withoutextension(path)},
                 message);
         }},
        {"made.dat", "voxda-makefont",
         [](const std::string& path, int version, std::string* message) {
             return runwriterprogram(
                 "voxda-makefont",
                 {path, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", version ? "13" : "12"}, message);
         }},
    };
    return writers;
}

// Every writer: the functions, then the programs.
inline std::vector<filewriter> allwriters() {
    std::vector<filewriter> all = functionwriters();
    all.insert(all.end(), programwriters().begin(), programwriters().end());
    return all;
}
