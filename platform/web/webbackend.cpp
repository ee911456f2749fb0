// The browser backend: the display drawn into the page's canvas, the page's keys,
// mouse, focus and visibility as input, the browser's clock; one yield to the browser per pump
#include <emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/frameconvert.h"
#include "platform/script.h"
#include "platform/web/web.h"

// ---------------------------------------------------------------------------------------------
// The page's side. JavaScript bodies are written with every semicolon: the macro joins their lines.
// ---------------------------------------------------------------------------------------------

// Installs the input listeners once; 0 when the page gave no canvas.
EM_JS(int, webinstall, (), {
    var canvas = Module.canvas;
    if (!canvas) return 0;
    var page = Module.voxdaWeb = Module.voxdaWeb || {};
    page.input = [];
    page.mode = [ 0, 0 ];
    page.minimised = false;
    if (page.installed) return 1;
    page.installed = true;
    var positions = {
        Enter : 0x0D,
        Escape : 0x1B,
        Backspace : 0x08,
        Tab : 0x09,
        Space : 0x20,
        Minus : 0xBD,
        Equal : 0xBB,
        BracketLeft : 0xDB,
        BracketRight : 0xDD,
        Backslash : 0xDC,
        Semicolon : 0xBA,
        Quote : 0xDE,
        Backquote : 0xC0,
        Comma : 0xBC,
        Period : 0xBE,
        Slash : 0xBF,
        CapsLock : 0x14,
        PrintScreen : 0x2C,
        ScrollLock : 0x91,
        Pause : 0x13,
        Insert : 0x2D,
        Home : 0x24,
        PageUp : 0x21,
        Delete : 0x2E,
        End : 0x23,
        PageDown : 0x22,
        ArrowRight : 0x27,
        ArrowLeft : 0x25,
        ArrowDown : 0x28,
        ArrowUp : 0x26,
        NumLock : 0x90,
        NumpadDivide : 0x6F,
        NumpadMultiply : 0x6A,
        NumpadSubtract : 0x6D,
        NumpadAdd : 0x6B,
        NumpadEnter : 0x0D,
        NumpadDecimal : 0x6E,
        ControlLeft : 0xA2,
        ShiftLeft : 0xA0,
        AltLeft : 0xA4,
        MetaLeft : 0x5B,
        ControlRight : 0xA3,
        ShiftRight : 0xA1,
        AltRight : 0xA5,
        MetaRight : 0x5C,
        OSLeft : 0x5B,
        OSRight : 0x5C,
        ContextMenu : 0x5D,
        IntlBackslash : 0xE2
    };
    // Letters and digits by the user's layout, the keypad and other keys by position.
    function virtualkey(e) {
        var code = e.code || "";
        if (code.indexOf("Numpad") == 0 && code.length == 7) return 0x60 + code.charCodeAt(6) - 48;
        var k = e.key || "";
        if (k.length == 1) {
            var c = k.toUpperCase().charCodeAt(0);
            if ((c >= 65 && c <= 90) || (c >= 48 && c <= 57)) return c;
        }
        if (code.indexOf("Key") == 0 && code.length == 4) return code.charCodeAt(3);
        if (code.indexOf("Digit") == 0 && code.length == 6) return code.charCodeAt(5);
        if (code.charAt(0) == "F" && code.length <= 3) {
            var n = Number(code.substring(1));
            if (n >= 1 && n <= 12) return 0x6F + n;
        }
        return positions[code] || 0;
    }
    // Keys typed into the page's own controls stay theirs.
    function forms(e) {
        var t = e.target;
        return t && (t.tagName == "INPUT" || t.tagName == "SELECT" || t.tagName == "TEXTAREA");
    }
    function restore() {
        if (page.minimised) page.input.push([ 11, 0, 0, 0 ]);
    }
    function key(e, down) {
        if (forms(e)) return;
        // The demo's keys only: the browser keeps its shortcuts and the function keys.
        var vk = virtualkey(e);
        if (vk && !e.ctrlKey && !e.metaKey && !(vk >= 0x70 && vk <= 0x7B) && vk != 0x09) e.preventDefault();
        if (down && page.minimised && vk != 0x5B && vk != 0x5C) {
            restore();
            return;
        }
        if (!vk) return;
        var alt = e.altKey || vk == 0xA4 || vk == 0xA5 ? 1 : 0;
        page.input.push([ down ? 1 : 2, vk, e.repeat ? 1 : 0, alt ]);
        if (!down || e.ctrlKey || e.altKey || e.metaKey) return;
        var k = e.key || "";
        var ch = k.length == 1 ? k.charCodeAt(0) : 0;
        if (vk == 0x0D || vk == 0x08 || vk == 0x1B || vk == 0x09) ch = vk;
        if (ch > 0 && ch <= 255) page.input.push([ 3, ch, 0, 0 ]);
    }
    window.addEventListener(
        "keydown", function(e) { key(e, true); });
    window.addEventListener(
        "keyup", function(e) { key(e, false); });
    window.addEventListener(
        "blur", function() {
            page.input.push([ 7, 0, 0, 0 ]);
        });
    window.addEventListener(
        "focus", function() {
            page.input.push([ 8, 0, 0, 0 ]);
        });
    document.addEventListener(
        "visibilitychange", function() {
            page.input.push([ document.visibilityState == "hidden" ? 9 : 10, 0, 0, 0 ]);
        });
    // Mouse positions in display pixels, clamped to the display.
    function where(e) {
        var r = canvas.getBoundingClientRect();
        var w = page.mode[0], h = page.mode[1];
        if (r.width <= 0 || r.height <= 0 || w <= 0 || h <= 0) return [ 0, 0 ];
        var x = Math.floor((e.clientX - r.left) * w / r.width);
        var y = Math.floor((e.clientY - r.top) * h / r.height);
        return [ Math.max(0, Math.min(w - 1, x)), Math.max(0, Math.min(h - 1, y)) ];
    }
    function buttons(e) { return (e.buttons & 1 ? 1 : 0) | (e.buttons & 2 ? 2 : 0); }
    canvas.addEventListener(
        "mousemove", function(e) {
            var p = where(e);
            page.input.push([ 4, p[0], p[1], buttons(e) ]);
        });
    canvas.addEventListener(
        "mousedown", function(e) {
            if (e.button != 0 && e.button != 2) return;
            var p = where(e);
            page.input.push([ 5, e.button == 0 ? 0 : 1, p[0], p[1], e.detail == 2 ? 1 : 0, buttons(e) ]);
        });
    canvas.addEventListener(
        "mouseup", function(e) {
            if (e.button != 0 && e.button != 2) return;
            var p = where(e);
            page.input.push([ 6, e.button == 0 ? 0 : 1, p[0], p[1], 0, buttons(e) ]);
        });
    canvas.addEventListener(
        "contextmenu", function(e) { e.preventDefault(); });
    document.addEventListener("mousedown", restore);
    // The display mode in the stage as SDL places it in its window: the largest whole factor that
    // fits, else the largest size of the same shape; centred on black. In device pixels.
    page.layout = function() {
        var w = page.mode[0], h = page.mode[1];
        var stage = canvas.parentElement;
        if (!stage || w <= 0 || h <= 0) return;
        var ratio = window.devicePixelRatio || 1;
        var sw = Math.round(stage.clientWidth * ratio), sh = Math.round(stage.clientHeight * ratio);
        var scale = Math.min(Math.floor(sw / w), Math.floor(sh / h));
        var tw, th;
        if (scale >= 1) {
            tw = w * scale;
            th = h * scale;
        } else if (sw * h <= sh * w) {
            tw = sw;
            th = Math.floor(sw * h / w);
        } else {
            th = sh;
            tw = Math.floor(sh * w / h);
        }
        var s = canvas.style;
        s.position = "absolute";
        s.left = Math.floor((sw - tw) / 2) / ratio + "px";
        s.top = Math.floor((sh - th) / 2) / ratio + "px";
        s.width = tw / ratio + "px";
        s.height = th / ratio + "px";
    };
    window.addEventListener("resize", page.layout);
    if (window.ResizeObserver && canvas.parentElement)
        new ResizeObserver(page.layout).observe(canvas.parentElement);
    return 1;
});

// Takes the oldest input event: its kind and up to five numbers; 0 when there is none.
EM_JS(int, webnextevent, (int* out), {
    var page = Module.voxdaWeb;
    if (!page || !page.input || !page.input.length) return 0;
    var e = page.input.shift();
    for (var i = 0; i < 6; i++) HEAP32[(out >> 2) + i] = e[i] || 0;
    return 1;
});

// The stage's size in device pixels: the desktop of this backend.
EM_JS(void, webstagesize, (int* width, int* height), {
    var stage = Module.canvas && Module.canvas.parentElement;
    var ratio = window.devicePixelRatio || 1;
    HEAP32[width >> 2] = stage ? Math.round(stage.clientWidth * ratio) : 0;
    HEAP32[height >> 2] = stage ? Math.round(stage.clientHeight * ratio) : 0;
});

EM_JS(void, websetmode, (int width, int height), {
    var page = Module.voxdaWeb, canvas = Module.canvas;
    page.mode = [ width, height ];
    canvas.width = Math.max(width, 1);
    canvas.height = Math.max(height, 1);
    canvas.style.visibility = width > 0 ? "visible" : "hidden";
    page.context = null;
    page.layout();
});

// Puts the given rectangles (x, y, width, height each) of width x height texels (red, green, blue,
// 255) at texels on the canvas; the frame's number and the pump it follows are kept on the canvas
// for whoever reads it back.
EM_JS(void, webupload,
      (const uint8_t* texels, int width, int height, const int* rects, int count, int frame, int pump), {
          var page = Module.voxdaWeb, canvas = Module.canvas;
          if (canvas.width != width || canvas.height != height) {
              canvas.width = width;
              canvas.height = height;
              page.mode = [ width, height ];
              page.context = null;
              page.layout();
          }
          if (!page.context) page.context = canvas.getContext("2d", {alpha : false});
          var image =
              new ImageData(new Uint8ClampedArray(HEAPU8.buffer, texels, width * height * 4), width, height);
          for (var i = 0; i < count; i++) {
              var r = (rects >> 2) + 4 * i;
              page.context.putImageData(image, 0, 0, HEAP32[r], HEAP32[r + 1], HEAP32[r + 2], HEAP32[r + 3]);
          }
          canvas.dataset.frame = frame;
          canvas.dataset.pump = pump;
      });

EM_JS(void, webshowwindow, (int show, const char* title), {
    var page = Module.voxdaWeb;
    if (show != 0) document.title = UTF8ToString(title);
    Module.canvas.style.display = show == 0 ? "none" : "";
    page.minimised = show < 0;
    if (Module.voxdaMinimised) Module.voxdaMinimised(show < 0);
});

EM_JS(void, webrestored, (), {
    Module.voxdaWeb.minimised = false;
    if (Module.voxdaMinimised) Module.voxdaMinimised(false);
});

EM_JS(int, webhidden, (), { return document.visibilityState == "hidden" ? 1 : 0; });

EM_JS(void, webmessagebox, (const char* text, const char* caption), {
    var t = UTF8ToString(text), c = UTF8ToString(caption);
    if (Module.voxdaMessage)
        Module.voxdaMessage(c, t);
    else
        console.error(c + ": " + t);
});

EM_JS(void, webcursor, (int visible), { Module.canvas.style.cursor = visible ? "" : "none"; });

EM_JS(void, webended, (), {
    var page = Module.voxdaWeb;
    if (page) page.input = null;
    if (Module.voxdaEnded) Module.voxdaEnded();
});

EM_JS(void, webstatus, (const char* json), {
    if (Module.voxdaStatus) Module.voxdaStatus(JSON.parse(UTF8ToString(json)));
});

// The yield of one pump: back when the browser is about to paint the next frame, so the program
// runs at the display's rate; a hidden page paints nothing, so a timer ends the wait there too.
EM_ASYNC_JS(void, webnextframe, (), {
    await new Promise(function(resolve) {
        var done = false;
        function go() {
            if (done) return;
            done = true;
            resolve();
        }
        requestAnimationFrame(go);
        setTimeout(go, 100);
    });
});

// ---------------------------------------------------------------------------------------------
// The backend
// ---------------------------------------------------------------------------------------------

namespace {

struct webstate {
    bool fixedscreen = false;  // VOXDA_SCREEN given: the desktop's size, whatever the stage's
    int screenwidth = 0, screenheight = 0;
    double startms = 0;
    bool hidden = false;          // the page is hidden: the window counts as minimised
    std::vector<uint8_t> texels;  // what the canvas shows, red, green, blue, 255
    int texelwidth = 0, texelheight = 0;
    // An 8-bit frame as the canvas shows it, with its palette: only what changed is converted and
    // put on the canvas again (most of the demo's picture is the same black from frame to frame).
    std::vector<uint8_t> shown;
    pfpaletteentry shownpalette[256] = {};
    std::vector<int> rects;  // x, y, width, height of the parts to put on the canvas
};

webstate web;

bool start(std::string& error) {
    web = webstate{};
    if (pfscriptscreen(&web.screenwidth, &web.screenheight)) web.fixedscreen = true;
    if (!webinstall()) {
        error = "the page has no canvas (Module.canvas)";
        return false;
    }
    web.startms = emscripten_get_now();
    return true;
}

void stop() { webended(); }

void desktopsize(int* w, int* h) {
    if (web.fixedscreen) {
        *w = web.screenwidth;
        *h = web.screenheight;
        return;
    }
    webstagesize(w, h);
}

intptr_t mouselparam(int x, int y) {
    return static_cast<intptr_t>((static_cast<uint32_t>(y) & 0xFFFF) << 16 |
                                 (static_cast<uint32_t>(x) & 0xFFFF));
}

// Turns the page's events into window messages; key messages are recorded by the pump that posts
// them, so that the keys of a session can be replayed on the desktop (VOXDA_KEYS).
void pollinput() {
    pfwindow* window = pfbackendmainwindow();
    int e[6];
    while (webnextevent(e)) {
        switch (e[0]) {
            case 1:
            case 2: {
                const bool down = e[0] == 1;
                const uint32_t message =
                    down ? (e[3] ? PFM_SYSKEYDOWN : PFM_KEYDOWN) : (e[3] ? PFM_SYSKEYUP : PFM_KEYUP);
                intptr_t lparam = down ? (e[2] ? 1 | 1 << 30 : 1) : static_cast<intptr_t>(0xC0000001u);
                if (pfpostmessage(window, message, static_cast<uintptr_t>(e[1]), lparam))
                    pfscriptrecordkey(pfpumpnumber(), e[1], down);
                break;
            }
            case 3: pfpostmessage(window, PFM_CHAR, static_cast<uintptr_t>(e[1]), 1); break;
            case 4:
                pfpostmessage(window, PFM_MOUSEMOVE, static_cast<uintptr_t>(e[3]), mouselparam(e[1], e[2]));
                break;
            case 5:
            case 6: {
                const bool down = e[0] == 5, left = e[1] == 0;
                uint32_t message;
                if (left)
                    message = down ? (e[4] ? PFM_LBUTTONDBLCLK : PFM_LBUTTONDOWN) : PFM_LBUTTONUP;
                else
                    message = down ? (e[4] ? PFM_RBUTTONDBLCLK : PFM_RBUTTONDOWN) : PFM_RBUTTONUP;
                pfpostmessage(window, message, static_cast<uintptr_t>(e[5]), mouselparam(e[2], e[3]));
                break;
            }
            case 7: pfpostmessage(window, PFM_KILLFOCUS, 0, 0); break;
            case 8: pfpostmessage(window, PFM_SETFOCUS, 0, 0); break;
            case 9:
                web.hidden = true;
                pfbackendseticonic(window, true);
                break;
            case 10:
                web.hidden = false;
                pfbackendseticonic(window, false);
                webrestored();
                break;
            case 11:
                if (!web.hidden) {
                    pfbackendseticonic(window, false);
                    webrestored();
                }
                break;
            default: break;
        }
    }
}

bool acceptsdepth(int bits) { return bits == 8 || bits == 16 || bits == 24 || bits == 32; }

void showwindow(pfwindow*, int show, const char* title) { webshowwindow(show, title ? title : ""); }

// A new mode clears the canvas: the next frame is put on it whole.
void setmode(int width, int height, int) {
    websetmode(width, height);
    web.texelwidth = web.texelheight = 0;
    web.shown.clear();
}

constexpr int band = 16;  // rows whose changes are put on the canvas as one rectangle

// Converts the parts of an 8-bit frame that differ from the one shown, eight pixels at a time, and
// notes them as rectangles, a band of rows each; false when the whole frame must be converted.
bool convertchanges(const pfframe& f) {
    if (f.bitsperpixel != 8 || f.width != web.texelwidth || f.height != web.texelheight ||
        web.shown.size() != static_cast<size_t>(f.width) * static_cast<size_t>(f.height) ||
        std::memcmp(f.palette, web.shownpalette, sizeof web.shownpalette) != 0)
        return false;
    uint32_t lookup[256];
    for (int i = 0; i < 256; ++i) {
        const uint8_t texel[4] = {f.palette[i].red, f.palette[i].green, f.palette[i].blue, 255};
        std::memcpy(&lookup[i], texel, 4);
    }
    for (int top = 0; top < f.height; top += band) {
        const int rows = std::min(band, f.height - top);
        int left = f.width, right = 0;
        for (int y = top; y < top + rows; ++y) {
            const uint8_t* now = f.pixels + static_cast<size_t>(y) * static_cast<size_t>(f.pitch);
            uint8_t* was = web.shown.data() + static_cast<size_t>(y) * static_cast<size_t>(f.width);
            uint32_t* texels =
                reinterpret_cast<uint32_t*>(web.texels.data()) + static_cast<size_t>(y) * f.width;
            for (int x = 0; x < f.width; x += 8) {
                const int n = std::min(8, f.width - x);
                if (n == 8) {
                    uint64_t a, b;
                    std::memcpy(&a, now + x, 8);
                    std::memcpy(&b, was + x, 8);
                    if (a == b) continue;
                } else if (std::memcmp(now + x, was + x, static_cast<size_t>(n)) == 0) {
                    continue;
                }
                for (int k = 0; k < n; ++k) texels[x + k] = lookup[now[x + k]];
                std::memcpy(was + x, now + x, static_cast<size_t>(n));
                left = std::min(left, x);
                right = std::max(right, x + n);
            }
        }
        if (right > left) web.rects.insert(web.rects.end(), {left, top, right - left, rows});
    }
    return true;
}

// Converts the frame through its palette (8-bit) or from blue-green-red bytes, and puts what
// changed on the canvas; the canvas keeps it, so nothing of the primary is held.
void present(const pfframe& f, bool) {
    if (f.width <= 0 || f.height <= 0) return;
    web.rects.clear();
    if (!convertchanges(f)) {
        web.texelwidth = f.width;
        web.texelheight = f.height;
        web.texels.resize(static_cast<size_t>(f.width) * static_cast<size_t>(f.height) * 4);
        pfframetorgba(f, web.texels.data(), static_cast<size_t>(f.width) * 4);
        web.shown.clear();
        if (f.bitsperpixel == 8) {
            web.shown.resize(static_cast<size_t>(f.width) * static_cast<size_t>(f.height));
            for (int y = 0; y < f.height; ++y)
                std::memcpy(web.shown.data() + static_cast<size_t>(y) * f.width,
                            f.pixels + static_cast<size_t>(y) * static_cast<size_t>(f.pitch),
                            static_cast<size_t>(f.width));
            std::memcpy(web.shownpalette, f.palette, sizeof web.shownpalette);
        }
        web.rects = {0, 0, f.width, f.height};
    }
    webupload(web.texels.data(), f.width, f.height, web.rects.data(), static_cast<int>(web.rects.size() / 4),
              f.number, pfpumpnumber());
}

bool messagebox(const char* text, const char* caption) {
    webmessagebox(text, caption);
    return true;
}

void sleep(uint32_t ms) { emscripten_sleep(ms); }
uint32_t tickcount() {
    return static_cast<uint32_t>(static_cast<uint64_t>(emscripten_get_now() - web.startms));
}
int64_t counter() { return static_cast<int64_t>(emscripten_get_now() * 1e6); }  // nanoseconds
int64_t frequency() { return 1000000000; }

void showcursor(bool visible) { webcursor(visible ? 1 : 0); }

// The program read the keyboard: the browser gets its turn until the next animation frame, and the
// input that arrives meanwhile is taken by this pump's message loop.
void pumped(int) { webnextframe(); }

// The last frame as the canvas shows it.
bool readscreen(std::vector<uint32_t>& pixels, int& width, int& height) {
    if (web.texels.empty()) return false;
    width = web.texelwidth;
    height = web.texelheight;
    pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (size_t i = 0; i < pixels.size(); ++i) {
        const uint8_t* t = &web.texels[4 * i];
        pixels[i] = static_cast<uint32_t>(t[0]) << 16 | static_cast<uint32_t>(t[1]) << 8 | t[2];
    }
    return true;
}

void keepframe() {}

}  // namespace

const pfbackend pfwebbackend = {
    "web",      start, stop,      desktopsize, pollinput, acceptsdepth, showwindow, setmode,    present,
    messagebox, sleep, tickcount, counter,     frequency, showcursor,   pumped,     readscreen, keepframe,
};

void pfwebstatus(const char* json) { webstatus(json ? json : "{}"); }

// The keys typed so far as a VOXDA_KEYS script, for the browser test to replay on the desktop.
extern "C" EMSCRIPTEN_KEEPALIVE const char* voxda_keyscript() {
    static std::string script;
    script = pfscriptrecorded();
    return script.c_str();
}
