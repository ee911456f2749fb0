// Scripted input by pump number and frame captures as BMP files
#include "platform/script.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "util/bmp.h"
#include "util/outputfile.h"

namespace {

// One scripted action at one pump.
struct scriptevent {
    // The pump number the event fires at; pfscriptpump finds it by the multimap key, which
    // parsetoken sets to the same number.
    int pump;
    // Only keydown, keyup and character use code; quit, close and minimise are added with code 0.
    enum kind { keydown, keyup, character, quit, close, minimise } what;
    int code;  // virtual key or character byte
};

// An inclusive range of frame numbers to save; a single frame N is stored as N-N.
struct capturerange {
    int first, last;
};

// All scripted settings live in the one global below. pfscriptreset replaces it wholesale with
// these defaults, and pfscriptreadenvironment resets it before reading and again after any
// failure.
struct scriptstate {
    bool screenset = false;
    int screenwidth = 0, screenheight = 0;
    // std::multimap inserts an equal key after those already present, so the events of one pump
    // come out of equal_range in the order the script listed them.
    std::multimap<int, scriptevent> events;  // by pump, in the order given
    std::string capturedir;
    std::vector<capturerange> captures;
    // Set by a scripted minimise in pfscriptpump and cleared by pfscriptpoll once the tick count
    // reaches restoreat.
    bool restorepending = false;
    uint32_t restoreat = 0;        // tick count
    std::string recorded;          // finished presses, as script items
    // std::map::emplace leaves an existing entry alone, so auto-repeat presses of a held key keep
    // the pump of the first press.
    std::map<int, int> pressedat;  // keys down now, by the pump that posted their press
};

scriptstate script;

constexpr int scriptrestorems = 100;  // a scripted minimise lasts this long (milliseconds)

struct keyname {
    const char* name;
    int code;
};

// Several names share a code (ESC and ESCAPE, SHIFT and LSHIFT). keycode returns the code of the
// first entry whose name equals the upper-cased text.
const keyname keynames[] = {
    {"ESC", 0x1B},    {"ESCAPE", 0x1B},    {"SPACE", 0x20},       {"ENTER", 0x0D},  {"RETURN", 0x0D},
    {"TAB", 0x09},    {"BACKSPACE", 0x08}, {"LEFT", 0x25},        {"UP", 0x26},     {"RIGHT", 0x27},
    {"DOWN", 0x28},   {"INSERT", 0x2D},    {"DELETE", 0x2E},      {"HOME", 0x24},   {"END", 0x23},
    {"PAGEUP", 0x21}, {"PAGEDOWN", 0x22},  {"PRINTSCREEN", 0x2C}, {"PAUSE", 0x13},  {"LWIN", 0x5B},
    {"RWIN", 0x5C},   {"SHIFT", 0xA0},     {"LSHIFT", 0xA0},      {"RSHIFT", 0xA1}, {"CTRL", 0xA2},
    {"LCTRL", 0xA2},  {"RCTRL", 0xA3},     {"ALT", 0xA4},         {"LALT", 0xA4},   {"RALT", 0xA5},
};

// The virtual-key code of a key name, or -1.
int keycode(const std::string& name) {
    // Names match without regard to case: 'esc', 'Esc' and 'ESC' give the same code.
    std::string upper;
    for (char c : name) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // A single letter or digit is its own code, upper-cased: 'q' gives 'Q'. A lone 'F' is taken
    // here as a letter and never reaches the F-key test.
    if (upper.size() == 1 && (std::isalpha(static_cast<unsigned char>(upper[0])) ||
                              std::isdigit(static_cast<unsigned char>(upper[0]))))
        return upper[0];
    // F1 to F12 map to consecutive codes from PFVK_F1, so 'f5' gives PFVK_F1 + 4. 'F0', 'F13' or
    // 'FX' fall through to the table, find no match and give -1.
    if (upper.size() >= 2 && upper[0] == 'F' && upper.size() <= 3) {
        bool digits = true;
        for (size_t i = 1; i < upper.size(); ++i)
            digits = digits && std::isdigit(static_cast<unsigned char>(upper[i]));
        if (digits) {
            int n = std::atoi(upper.c_str() + 1);
            if (n >= 1 && n <= 12) return PFVK_F1 + n - 1;
        }
    }
    // Any other code can be written as 0x and exactly two hex digits. 0x00 and 0xFF are refused,
    // so raw codes stay in 1..254, the same range pfscriptrecordkey accepts.
    if (upper.size() == 4 && upper[0] == '0' && upper[1] == 'X' &&
        std::isxdigit(static_cast<unsigned char>(upper[2])) &&
        std::isxdigit(static_cast<unsigned char>(upper[3]))) {
        int code = static_cast<int>(std::strtol(upper.c_str() + 2, nullptr, 16));
        if (code > 0 && code < 255) return code;
    }
    for (const keyname& k : keynames)
        if (upper == k.name) return k.code;
    return -1;
}

// The character a key press types, or 0 (none with Control or Alt held).
int typedcharacter(int vk, bool shift, bool controloralt) {
    if (controloralt) return 0;
    // Letters type their capital with Shift and the lower-case form (code + 32) without: 'A'
    // (0x41) gives 'a' (0x61).
    if (vk >= 'A' && vk <= 'Z') return shift ? vk : vk + 32;
    // Shifted digits fall through and type nothing.
    if (vk >= '0' && vk <= '9' && !shift) return vk;
    // SPACE, ENTER, BACKSPACE, ESC and TAB type their own code, as keynames names them.
    if (vk == 0x20 || vk == 0x0D || vk == 0x08 || vk == 0x1B || vk == 0x09) return vk;
    return 0;
}

// A positive pump number, or -1.
int pumpnumber(const std::string& text) {
    // Nine digits at most keep atoi inside int, so the largest pump is 999999999. Zero, signs and
    // empty text give -1.
    if (text.empty() || text.size() > 9) return -1;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
    int n = std::atoi(text.c_str());
    return n >= 1 ? n : -1;
}

// Splits the script into tokens at spaces and commas, keeping quoted text whole.
bool tokenise(const char* text, std::vector<std::string>& tokens, std::string& error) {
    std::string current;
    bool quoted = false;
    for (const char* p = text; *p; ++p) {
        char c = *p;
        // The quote is toggled before the separator test and is still appended to the token. So
        // "'a, b'@5" stays one token, quotes included, which is how parsetoken recognises text.
        if (c == '\'') quoted = !quoted;
        if (!quoted && (c == ' ' || c == ',' || c == '\t' || c == '\n')) {
            if (!current.empty()) tokens.push_back(current);
            current.clear();
            continue;
        }
        current += c;
    }
    // Tokens gathered so far are left in the vector on failure; pfscriptsetkeys discards them
    // because they are local.
    if (quoted) {
        error = "unterminated quoted text";
        return false;
    }
    if (!current.empty()) tokens.push_back(current);
    return true;
}

// Parses one token into events.
bool parsetoken(const std::string& token, std::multimap<int, scriptevent>& events, std::string& error) {
    // The last '@' splits the token, so quoted text may itself contain '@'. A token that starts
    // with '@' has no key and is refused.
    size_t at = token.rfind('@');
    if (at == std::string::npos || at == 0) {
        error = "'" + token + "' is not KEY@PUMP or KEY@FIRST-LAST";
        return false;
    }
    std::string what = token.substr(0, at), when = token.substr(at + 1);
    int first, last;
    size_t dash = when.find('-');
    if (dash == std::string::npos) {
        // pumpnumber gives -1 for any bad part, so the single check below covers both forms. '5-'
        // and '-5' fail because one side is empty.
        first = last = pumpnumber(when);
    } else {
        first = pumpnumber(when.substr(0, dash));
        last = pumpnumber(when.substr(dash + 1));
    }
    if (first < 0 || last < 0 || last < first) {
        error = "'" + token + "': the pump must be a number from 1 on, or FIRST-LAST with FIRST <= LAST";
        return false;
    }
    bool range = dash != std::string::npos;
    auto add = [&events](int pump, scriptevent::kind kind, int code) {
        events.emplace(pump, scriptevent{pump, kind, code});
    };
    // Quoted text: one character message per byte.
    if (what.size() >= 2 && what.front() == '\'' && what.back() == '\'') {
        if (range) {
            error = "'" + token + "': text is typed at one pump, not a range";
            return false;
        }
        // The quotes are stripped and each byte between them becomes one character event at the
        // first pump. 'Hi'@3 posts 'H' then 'i' at pump 3, and '' adds nothing.
        for (size_t i = 1; i + 1 < what.size(); ++i)
            add(first, scriptevent::character, static_cast<unsigned char>(what[i]));
        return true;
    }
    std::string upper;
    for (char c : what) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // These three are matched without regard to case, so min@7 is a minimise at pump 7.
    if (upper == "QUIT" || upper == "CLOSE" || upper == "MIN") {
        if (range) {
            error = "'" + token + "': " + upper + " happens at one pump, not a range";
            return false;
        }
        add(first,
            upper == "QUIT"    ? scriptevent::quit
            : upper == "CLOSE" ? scriptevent::close
                               : scriptevent::minimise,
            0);
        return true;
    }
    // Keys joined by '+': pressed in order, released in reverse order.
    std::vector<int> codes;
    size_t start = 0;
    // Names are split at each '+'. An empty name, as in 'A++B' or with a trailing '+', reaches
    // keycode as empty text, which gives -1 and an error.
    while (true) {
        size_t plus = what.find('+', start);
        std::string name = what.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        int code = keycode(name);
        if (code < 0) {
            error = "unknown key '" + name + "' in '" + token + "'";
            return false;
        }
        codes.push_back(code);
        if (plus == std::string::npos) break;
        start = plus + 1;
    }
    // Shift and Control/Alt state build up as the chord is pressed, so order matters. SHIFT+A@5
    // types 'A', A+SHIFT@5 types 'a', and CTRL+C types nothing.
    bool shift = false, controloralt = false;
    for (int code : codes) {
        add(first, scriptevent::keydown, code);
        if (code == 0xA0 || code == 0xA1) shift = true;
        if (code >= 0xA2 && code <= 0xA5) controloralt = true;
        int ch = typedcharacter(code, shift, controloralt);
        if (ch) add(first, scriptevent::character, ch);
    }
    // Releases go one pump after the range, in reverse order. SHIFT+A@5-7 posts down SHIFT, down A
    // and char 'A' at pump 5, then up A and up SHIFT at pump 8.
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) add(last + 1, scriptevent::keyup, *it);
    return true;
}

// Parses "N" or "A-B" items joined by commas.
bool parsecapturelist(const std::string& list, std::vector<capturerange>& ranges, std::string& error) {
    size_t start = 0;
    if (list.empty()) {
        error = "no frames listed after the ':'";
        return false;
    }
    while (true) {
        size_t comma = list.find(',', start);
        // Each comma-separated item is N or FIRST-LAST. An empty item, from '1,,2' or a trailing
        // comma, fails pumpnumber, and with it the whole list.
        std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        size_t dash = item.find('-');
        int first, last;
        if (dash == std::string::npos) {
            first = last = pumpnumber(item);
        } else {
            first = pumpnumber(item.substr(0, dash));
            last = pumpnumber(item.substr(dash + 1));
        }
        if (first < 0 || last < 0 || last < first) {
            error = "'" + item + "' is not a frame number from 1 on or a range FIRST-LAST";
            return false;
        }
        ranges.push_back({first, last});
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

}  // namespace

void pfscriptreset() { script = scriptstate{}; }

bool pfscriptparsescreen(const char* text, int* width, int* height, std::string& error) {
    // The first 'x' splits the text. A second 'x' ends up in the height and fails the digit check.
    const char* x = text ? std::strchr(text, 'x') : nullptr;
    std::string w = x ? std::string(text, x) : "", h = x ? std::string(x + 1) : "";
    auto digitsonly = [](const std::string& s) {
        // Five digits at most per side keep atoi from overflowing before the 16384 limit is
        // checked.
        if (s.empty() || s.size() > 5) return false;
        for (char c : s)
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        return true;
    };
    if (!x || !digitsonly(w) || !digitsonly(h)) {
        error = std::string("'") + (text ? text : "") + "' is not WIDTHxHEIGHT, for example 1024x768";
        return false;
    }
    int wv = std::atoi(w.c_str()), hv = std::atoi(h.c_str());
    // Both sides zero is allowed, but one zero alone is not: '0x768' fails, while '0x0' and
    // '800x600' pass.
    if (wv > 16384 || hv > 16384 || (wv == 0) != (hv == 0)) {
        error =
            std::string("'") + text + "': each side must be 1 to 16384 (or 0x0 for a desktop without a size)";
        return false;
    }
    *width = wv;
    *height = hv;
    return true;
}

bool pfscriptscreen(int* width, int* height) {
    if (!script.screenset) return false;
    *width = script.screenwidth;
    *height = script.screenheight;
    return true;
}

// Reads the three settings; one line on standard error for the first bad one.
bool pfscriptreadenvironment() {
    // Resetting first drops settings from any earlier call. The reset after each failure means a
    // bad value leaves nothing half-set.
    pfscriptreset();
    std::string error;
    if (const char* s = std::getenv("VOXDA_SCREEN"); s && *s) {
        if (!pfscriptparsescreen(s, &script.screenwidth, &script.screenheight, error)) {
            std::fprintf(stderr, "voxda: VOXDA_SCREEN: %s\n", error.c_str());
            pfscriptreset();
            return false;
        }
        script.screenset = true;
    }
    if (const char* s = std::getenv("VOXDA_KEYS"); s && *s) {
        // The three settings are checked in this order, and the first bad one stops the rest.
        if (!pfscriptsetkeys(s, error)) {
            std::fprintf(stderr, "voxda: VOXDA_KEYS: %s\n", error.c_str());
            pfscriptreset();
            return false;
        }
    }
    if (const char* s = std::getenv("VOXDA_CAPTURE"); s && *s) {
        if (!pfscriptsetcapture(s, error)) {
            std::fprintf(stderr, "voxda: VOXDA_CAPTURE: %s\n", error.c_str());
            pfscriptreset();
            return false;
        }
    }
    return true;
}

bool pfscriptsetkeys(const char* text, std::string& error) {
    std::vector<std::string> tokens;
    // When tokenise fails it has already written its reason; only a null text needs one here.
    if (!text || !tokenise(text, tokens, error)) {
        if (!text) error = "no script";
        return false;
    }
    // Events are parsed into a local map and moved in only when every token parses, so a bad token
    // leaves the previous script in place.
    std::multimap<int, scriptevent> events;
    for (const std::string& token : tokens)
        if (!parsetoken(token, events, error)) return false;
    script.events = std::move(events);
    return true;
}

bool pfscriptsetcapture(const char* text, std::string& error) {
    std::string t = text ? text : "";
    // The last ':' separates the list, so the directory may contain colons: 'C:\shots:1,10-20'
    // gives the directory 'C:\shots'.
    size_t colon = t.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        error = "'" + t + "' is not DIR:LIST, for example shots:1,10-20";
        return false;
    }
    std::vector<capturerange> ranges;
    // The list is checked before anything is created on disk, so a bad list makes no directory.
    if (!parsecapturelist(t.substr(colon + 1), ranges, error)) return false;
    std::string dir = t.substr(0, colon);
    std::error_code ec;
    // The error_code overloads do not throw. Whether a directory exists afterwards is what
    // decides, so an existing directory is accepted.
    std::filesystem::create_directories(dir, ec);
    if (!std::filesystem::is_directory(dir, ec)) {
        error = "cannot make the directory '" + dir + "'";
        return false;
    }
    script.capturedir = dir;
    script.captures = std::move(ranges);
    return true;
}

// Posts this pump's scripted input to the newest visible window.
void pfscriptpump(int pump) {
    auto range = script.events.equal_range(pump);
    // Once an Alt key goes down in this pump, every later keydown of the same pump is posted as
    // PFM_SYSKEYDOWN. The flag starts false again at the next pump.
    bool alt = false;
    for (auto it = range.first; it != range.second; ++it) {
        const scriptevent& e = it->second;
        // The window is looked up again for each event, and may be null.
        pfwindow* window = pfbackendmainwindow();
        switch (e.what) {
            case scriptevent::keydown:
                if (e.code == PFVK_LMENU || e.code == PFVK_RMENU) alt = true;
                pfpostmessage(window, alt ? PFM_SYSKEYDOWN : PFM_KEYDOWN, static_cast<uintptr_t>(e.code), 1);
                break;
            case scriptevent::keyup:
                pfpostmessage(window, PFM_KEYUP, static_cast<uintptr_t>(e.code),
                              static_cast<intptr_t>(0xC0000001u));
                break;
            case scriptevent::character:
                pfpostmessage(window, PFM_CHAR, static_cast<uintptr_t>(e.code), 1);
                break;
            // Quit is posted whether or not a window exists.
            case scriptevent::quit: pfpostquitmessage(0); break;
            case scriptevent::close: pfpostmessage(window, PFM_CLOSE, 0, 0); break;
            case scriptevent::minimise:
                // A minimise needs a window. The window is handed to pfclosewindow, and
                // pfscriptpoll restores it scriptrestorems (100) ms later.
                if (window) {
                    pfclosewindow(window);
                    script.restorepending = true;
                    script.restoreat = pfgettickcount() + scriptrestorems;
                }
                break;
        }
    }
    // Events of this pump are done; drop them so that memory stays bounded in long runs.
    script.events.erase(range.first, range.second);
}

// Brings back a window minimised by the script once its time has passed.
void pfscriptpoll() {
    if (!script.restorepending) return;
    // Reading the unsigned difference as signed keeps the test right across the 32-bit tick wrap.
    // With restoreat wrapped to 0x24 and the tick at 0xFFFFFFF0, the difference is -52, so it is
    // still waiting.
    if (static_cast<int32_t>(pfgettickcount() - script.restoreat) < 0) return;
    // The flag is cleared before the window is looked up, so with no window the restore is dropped
    // rather than retried.
    script.restorepending = false;
    if (pfwindow* window = pfbackendmainwindow()) {
        pfwindowplacement placement{sizeof(pfwindowplacement), 0, PF_SW_RESTORE, 0, 0, 0, 0, 0, 0, 0, 0};
        pfsetwindowplacement(window, &placement);
    }
}

// Saves the frame when its number is listed.
void pfscriptcapture(const pfframe& frame) {
    if (script.captures.empty()) return;
    bool listed = false;
    // Ranges may overlap; a frame named by several ranges is still saved only once.
    for (const capturerange& r : script.captures)
        listed = listed || (frame.number >= r.first && frame.number <= r.last);
    if (!listed) return;
    char name[32];
    // Six zero-padded digits keep names sorting by number up to 999999: frame 42 becomes
    // frame000042.bmp. Larger numbers only widen the name.
    std::snprintf(name, sizeof name, "frame%06d.bmp", frame.number);
    std::string path = (std::filesystem::path(script.capturedir) / name).string();
    std::string error;
    // A capture asked for and not made ends the run: a recording with holes would pass for whole.
    if (!pfwriteframebmp(path.c_str(), frame, error)) {
        std::fprintf(stderr, "voxda: capture: %s\n", error.c_str());
        pfexit(1);
    }
}

namespace {

// The script item of a press posted in pump first and released in pump release: KEY@first-last,
// the script posting the release one pump after the range. Released in the same pump, the release
// waits for a read that has seen the press, as the script's one-pump press does.
std::string recordeditem(int vk, int first, int release) {
    char name[8];
    // Letters and digits are written as themselves and everything else as 0xNN in upper-case hex,
    // both forms that keycode reads back. vk is 1..254 here, so the name fits in 8 bytes.
    if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9'))
        std::snprintf(name, sizeof name, "%c", vk);
    else
        std::snprintf(name, sizeof name, "0x%02X", vk);
    // Press at pump 10 and release at 42 gives A@10-41, whose replay posts the release at 42. A
    // release at 10 or 11 gives A@10, which replay releases at 11.
    const int last = release - 1 > first ? release - 1 : first;
    char item[40];
    if (last == first)
        std::snprintf(item, sizeof item, "%s@%d", name, first);
    else
        std::snprintf(item, sizeof item, "%s@%d-%d", name, first, last);
    return item;
}

}  // namespace

void pfscriptrecordkey(int pump, int vk, bool down) {
    // The range matches what keycode can read back as 0xNN.
    if (vk <= 0 || vk >= 255 || pump < 1) return;  // no script names them
    if (down) {
        script.pressedat.emplace(vk, pump);  // a repeat keeps the first press
        return;
    }
    auto it = script.pressedat.find(vk);
    // Items are appended in release order, separated by single spaces; a press is forgotten once
    // recorded.
    if (it == script.pressedat.end()) return;  // released without a press we saw
    if (!script.recorded.empty()) script.recorded += ' ';
    script.recorded += recordeditem(vk, it->second, pump);
    script.pressedat.erase(it);
}

std::string pfscriptrecorded() {
    constexpr int never = 999999999;  // the largest pump a script can name
    std::string text = script.recorded;
    for (const auto& [vk, pump] : script.pressedat) {
        if (!text.empty()) text += ' ';
        // A key still down gets release never + 1, so its item runs to 999999999, the largest pump
        // pumpnumber accepts, and replay holds it to the end. An unreleased A pressed at pump 10
        // gives A@10-999999999.
        text += recordeditem(vk, pump, never + 1);
    }
    return text;
}

// Writes an uncompressed bottom-up BMP of the frame through a temporary file.
bool pfwriteframebmp(const char* path, const pfframe& frame, std::string& error) {
    if (!frame.pixels || frame.width <= 0 || frame.height <= 0) {
        error = "no frame to write";
        return false;
    }
    const bool indexed = frame.bitsperpixel == 8;
    unsigned char colours[bmpcolourtablesize];
    // All 256 palette entries are copied as blue, green, red, zero whatever the depth. The layout
    // below declares 256 colours only for 8-bit frames.
    for (int k = 0; k < 256; k++) {
        const pfpaletteentry& e = frame.palette[k];
        colours[4 * k] = e.blue, colours[4 * k + 1] = e.green, colours[4 * k + 2] = e.red,
                    colours[4 * k + 3] = 0;
    }
    // 72 dots per inch, in dots per metre.
    const bmplayout image = {frame.width, frame.height, indexed ? 8 : 24, 2835, indexed ? 256u : 0u, colours};
    // bytes is the source step per pixel: 2 for 16-bit frames, 3 or 4 otherwise. Only the first
    // three bytes of a 4-byte pixel are copied.
    const int bytes = frame.bitsperpixel / 8;
    auto row = [&](int y, unsigned char* out) {
        // The row offset is y times pitch, computed in size_t so that large frames cannot overflow
        // int.
        const uint8_t* pixels = frame.pixels + static_cast<size_t>(y) * static_cast<size_t>(frame.pitch);
        if (indexed) {
            std::memcpy(out, pixels, static_cast<size_t>(frame.width));
            return;
        }
        for (int x = 0; x < frame.width; ++x, out += 3) {
            const uint8_t* p = pixels + x * bytes;
            if (bytes == 2) {
                // A 16-bit pixel is read little-endian as 5 red, 6 green and 5 blue bits. Each
                // field is widened by repeating its top bits: 31 becomes 248|7 = 255, 63 becomes
                // 252|3 = 255, and 0 stays 0.
                uint32_t v = static_cast<uint32_t>(p[0] | p[1] << 8);
                uint32_t r = v >> 11 & 31, g = v >> 5 & 63, bl = v & 31;
                out[0] = static_cast<uint8_t>(bl << 3 | bl >> 2);
                out[1] = static_cast<uint8_t>(g << 2 | g >> 4);
                out[2] = static_cast<uint8_t>(r << 3 | r >> 2);
            } else {
                // Other depths already hold blue, green, red bytes in BMP order and are copied
                // unchanged.
                out[0] = p[0], out[1] = p[1], out[2] = p[2];
            }
        }
    };
    outputfile out;
    if (!openoutput(&out, path)) {
        error = std::string("cannot write '") + path + "': " + std::strerror(out.error);
        return false;
    }
    // errno is cleared so a failure inside writebmp can be told apart from an errno left over from
    // earlier.
    errno = 0;
    const bool written = writebmp(out.file, image, row);
    const int why = errno ? errno : EIO;  // a full disk says so (EFBIG, ENOSPC), not a bare EIO
    // A failed write abandons the temporary file. Short-circuit evaluation then skips
    // commitoutput, so only a complete file is ever renamed into place.
    if (!written) abortoutput(&out);
    if (!written || !commitoutput(&out)) {
        // The output file's own error is preferred, when set, over the errno captured after
        // writebmp.
        error = std::string("cannot write '") + path + "': " + std::strerror(out.error ? out.error : why);
        return false;
    }
    return true;
}
