// The in-memory display backend: virtual clock, scripted input, frame read-back
#include "platform/headless/headless.h"

#include <cstdio>
#include <map>

#include "platform/backend.h"
#include "platform/script.h"

namespace {

// All of the backend's state in one value: start assigns a fresh default to it, so each field's
// initialiser is also its value after every restart.
struct headlessstate {
    int desktopwidth = 1024, desktopheight = 768;
    std::vector<int> depths{8, 24, 32};
    uint64_t clock = 0;  // nanoseconds
    // Multimap so that several actions may wait for the same pump; equal keys keep their insertion
    // order, so they run in the order the test added them.
    std::multimap<int, std::function<void()>> atpump;
    std::function<void(const pfframe&)> onpresent;
    bool recording = false;
    std::vector<pfheadlessframe> frames;
    // number 0 means nothing has been presented since start; readscreen relies on this.
    pfheadlessframe last{};
    // The primary's pixels of the last frame while they are not copied into last: the copy is
    // made only when the frame is read or the primary is about to change without a present.
    const uint8_t* lastshown = nullptr;
    std::vector<std::string> boxes;
    bool restorepending = false;
    uint64_t restoreat = 0;
    int autorestorems = 100;  // any minimise is undone after this long (-1: never)
    bool cursorvisible = true;
};

headlessstate hs;

// Takes a frame's description into last; its pixels stay the primary's until keeplast.
void describelast(const pfframe& f) {
    pfheadlessframe& c = hs.last;
    c.number = f.number;
    c.width = f.width;
    c.height = f.height;
    c.bitsperpixel = f.bitsperpixel;
    c.pitch = f.pitch;
    for (int i = 0; i < 256; ++i) c.palette[i] = f.palette[i];
    hs.lastshown = f.pixels;
}

// Copies the last frame's pixels out of the primary, reusing last's memory.
void keeplast() {
    // With nothing pending this returns at once, so repeated reads keep the copy made first.
    if (!hs.lastshown) return;
    const pfheadlessframe& c = hs.last;
    // A pitch of 640 and a height of 480 copy 307200 bytes; assign reuses the vector's capacity
    // when it is large enough.
    hs.last.pixels.assign(hs.lastshown,
                          hs.lastshown + static_cast<size_t>(c.pitch) * static_cast<size_t>(c.height));
    hs.lastshown = nullptr;
}

// ---- the backend routines ----

bool start(std::string&) {
    // This also drops recorded frames, boxes, the present callback and scheduled pump actions; a
    // screen size from the script then replaces the default desktop.
    hs = headlessstate{};
    int w, h;
    if (pfscriptscreen(&w, &h)) hs.desktopwidth = w, hs.desktopheight = h;
    return true;
}

void stop() {}

void desktopsize(int* w, int* h) {
    *w = hs.desktopwidth;
    *h = hs.desktopheight;
}

// A minimised window comes back once its restore time has passed.
void pollinput() {
    // The restore time is on the virtual clock, so it only falls due after a test advances the
    // clock or the program sleeps.
    if (hs.restorepending && hs.clock >= hs.restoreat) {
        hs.restorepending = false;
        pfheadlessrestore();
    }
}

bool acceptsdepth(int bits) {
    for (int d : hs.depths)
        if (d == bits) return true;
    return false;
}

// Schedules the automatic restore of a minimised window, so that no run waits forever.
void showwindow(pfwindow*, int show, const char*) {
    // With the default of 100 ms and the clock at 5000000 ns, the restore falls due at 105000000
    // ns; a hide (0) leaves any pending restore alone.
    if (show == -1 && hs.autorestorems >= 0) {
        hs.restorepending = true;
        hs.restoreat = hs.clock + static_cast<uint64_t>(hs.autorestorems) * 1000000u;
    } else if (show == 1) {
        hs.restorepending = false;
    }
}
void setmode(int, int, int) {}

void present(const pfframe& frame, bool repaintonly) {
    // A repaint changes only the palette of the last frame and keeps its pixels, so palette
    // changes show in readscreen without a new frame.
    if (repaintonly) {
        for (int i = 0; i < 256; ++i) hs.last.palette[i] = frame.palette[i];
        return;
    }
    // The callback sees the frame before last is replaced or anything is recorded.
    if (hs.onpresent) hs.onpresent(frame);
    describelast(frame);
    if (hs.recording) {
        // The pixels must be copied before push_back, since the record is a copy of last and
        // lastshown would otherwise go stale at the next present.
        keeplast();
        hs.frames.push_back(hs.last);
    }
}

bool messagebox(const char* text, const char* caption) {
    hs.boxes.push_back(std::string(caption) + ": " + text);
    return false;  // the core writes it to standard error
}

// Nothing waits: sleeping only moves the clock. The 64-bit product keeps 5000 ms (5000000000 ns)
// from overflowing 32 bits.
void sleep(uint32_t ms) { hs.clock += static_cast<uint64_t>(ms) * 1000000u; }
// Truncated to 32-bit milliseconds, so the tick count wraps once the clock passes 2^32 ms.
uint32_t tickcount() { return static_cast<uint32_t>(hs.clock / 1000000u); }
int64_t counter() { return static_cast<int64_t>(hs.clock); }
int64_t frequency() { return 1000000000; }
void showcursor(bool visible) { hs.cursorvisible = visible; }

// Runs the test's actions for this pump.
void pumped(int pump) {
    // Actions are taken out and erased before any of them runs, so one that schedules another for
    // this same pump does not disturb the loop.
    auto range = hs.atpump.equal_range(pump);
    std::vector<std::function<void()>> actions;
    for (auto it = range.first; it != range.second; ++it) actions.push_back(std::move(it->second));
    hs.atpump.erase(range.first, range.second);
    for (auto& action : actions) action();
}

// The last frame as 0xRRGGBB.
bool readscreen(std::vector<uint32_t>& pixels, int& width, int& height) {
    if (hs.last.number == 0) return false;
    keeplast();
    width = hs.last.width;
    height = hs.last.height;
    pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) pixels[static_cast<size_t>(y) * width + x] = hs.last.rgb(x, y);
    return true;
}

// These live outside hs, so start's reset leaves them alone; pfheadlessstart clears them instead.
bool altdown = false;
int heldbuttons = 0;

}  // namespace

// Filled by position, so the entries follow the order of pfbackend's members; keeplast serves as
// the hook that saves the frame before the primary is freed.
const pfbackend pfheadlessbackend = {
    "headless", start, stop,      desktopsize, pollinput, acceptsdepth, showwindow, setmode,    present,
    messagebox, sleep, tickcount, counter,     frequency, showcursor,   pumped,     readscreen, keeplast,
};

// ---- test controls ----

int pfheadlessstart() {
    altdown = false;
    heldbuttons = 0;
    return pfstartup("headless");
}

void pfheadlesssetdesktop(int width, int height) {
    // Starting the default backend here, if none runs yet, keeps a later implicit start from
    // wiping the value set below.
    pfcurrentbackend();
    hs.desktopwidth = width;
    hs.desktopheight = height;
}

void pfheadlesssetdepths(const std::vector<int>& bitsperpixel) {
    pfcurrentbackend();
    hs.depths = bitsperpixel;
}

void pfheadlesssetextrapitch(int bytes) {
    pfcurrentbackend();
    // Negative amounts count as 0.
    pfextrapitch = bytes < 0 ? 0 : bytes;
}

void pfheadlessfail(const char* call, pfresult result, int times, int skip) {
    pfcurrentbackend();
    pfsetinjectedfailure(call, result, times, skip);
}

void pfheadlessclearfailures() { pfclearinjectedfailures(); }

void pfheadlessadvance(uint64_t nanoseconds) {
    pfcurrentbackend();
    hs.clock += nanoseconds;
}

uint64_t pfheadlessclock() {
    pfcurrentbackend();
    return hs.clock;
}

void pfheadlesskey(int vk, bool down) {
    pfcurrentbackend();
    // Alt's own state is updated first, so pressing Alt arrives as PFM_SYSKEYDOWN; on its release
    // altdown is already false, which is why the next line forces PFM_SYSKEYUP.
    if (vk == PFVK_LMENU || vk == PFVK_RMENU) altdown = down;
    uint32_t message = down ? (altdown ? PFM_SYSKEYDOWN : PFM_KEYDOWN) : (altdown ? PFM_SYSKEYUP : PFM_KEYUP);
    if (!down && (vk == PFVK_LMENU || vk == PFVK_RMENU)) message = PFM_SYSKEYUP;
    pfpostmessage(pfbackendmainwindow(), message, static_cast<uintptr_t>(vk & 0xFF),
                  down ? 1 : static_cast<intptr_t>(0xC0000001u));
}

void pfheadlesschar(int character) {
    pfpostmessage(pfbackendmainwindow(), PFM_CHAR, static_cast<uintptr_t>(character & 0xFF), 1);
}

// lparam: x in the low and y in the high 16 bits.
static intptr_t mouseposition(int x, int y) {
    // x 10 and y 20 give 0x0014000A; negative values keep only their low 16 bits, so x -1 becomes
    // 0xFFFF.
    return static_cast<intptr_t>((static_cast<uint32_t>(y) & 0xFFFF) << 16 |
                                 (static_cast<uint32_t>(x) & 0xFFFF));
}

void pfheadlessmouse(int x, int y, int buttons) {
    pfpostmessage(pfbackendmainwindow(), PFM_MOUSEMOVE, static_cast<uintptr_t>(buttons & 3),
                  mouseposition(x, y));
}

void pfheadlessbutton(int button, bool down, int x, int y) {
    // Any button other than 0 counts as right. wparam carries the buttons held after this change:
    // left down, then right down gives 3.
    int bit = button == 0 ? 1 : 2;
    heldbuttons = down ? (heldbuttons | bit) : (heldbuttons & ~bit);
    uint32_t message =
        button == 0 ? (down ? PFM_LBUTTONDOWN : PFM_LBUTTONUP) : (down ? PFM_RBUTTONDOWN : PFM_RBUTTONUP);
    pfpostmessage(pfbackendmainwindow(), message, static_cast<uintptr_t>(heldbuttons), mouseposition(x, y));
}

void pfheadlesssetautorestore(int ms) {
    pfcurrentbackend();
    hs.autorestorems = ms;
}

void pfheadlessminimise(int restoreafterms) {
    pfwindow* window = pfbackendmainwindow();
    if (!window) return;
    // pfclosewindow schedules the automatic restore through showwindow; the next two lines replace
    // it with the requested delay, and -1 cancels it.
    pfclosewindow(window);
    hs.restorepending = restoreafterms >= 0;
    hs.restoreat = hs.clock + static_cast<uint64_t>(restoreafterms < 0 ? 0 : restoreafterms) * 1000000u;
}

void pfheadlessrestore() {
    hs.restorepending = false;
    if (pfwindow* window = pfbackendmainwindow()) {
        // The length must equal the struct's size or the placement is refused; PF_SW_RESTORE takes
        // the default branch, which shows the window and clears its minimised state.
        pfwindowplacement placement{sizeof(pfwindowplacement), 0, PF_SW_RESTORE, 0, 0, 0, 0, 0, 0, 0, 0};
        pfsetwindowplacement(window, &placement);
    }
}

void pfheadlessclose() { pfpostmessage(pfbackendmainwindow(), PFM_CLOSE, 0, 0); }
void pfheadlessquit() { pfpostquitmessage(0); }

void pfheadlessatpump(int pump, std::function<void()> action) {
    pfcurrentbackend();
    hs.atpump.emplace(pump, std::move(action));
}

int pfheadlesspumps() { return pfpumpnumber(); }

void pfheadlessonpresent(std::function<void(const pfframe&)> callback) {
    pfcurrentbackend();
    hs.onpresent = std::move(callback);
}

uint32_t pfheadlessframe::rgb(int x, int y) const {
    // Outside the frame this gives 0, the same value as black.
    if (x < 0 || y < 0 || x >= width || y >= height) return 0;
    const uint8_t* p = pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(pitch);
    if (bitsperpixel == 8) {
        const pfpaletteentry& e = palette[p[x]];
        return static_cast<uint32_t>(e.red) << 16 | static_cast<uint32_t>(e.green) << 8 | e.blue;
    }
    if (bitsperpixel == 16) {
        // Little-endian 5-6-5; each field's top bits are repeated into the low ones, so 31 becomes
        // 255 and a red of 16 becomes 132.
        uint32_t v = static_cast<uint32_t>(p[2 * x] | p[2 * x + 1] << 8);
        uint32_t r = v >> 11 & 31, g = v >> 5 & 63, b = v & 31;
        return (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
    }
    // 24- and 32-bit pixels hold blue, green, red in that order; a 32-bit pixel's fourth byte is
    // not read.
    const uint8_t* q = p + x * (bitsperpixel / 8);
    return static_cast<uint32_t>(q[2]) << 16 | static_cast<uint32_t>(q[1]) << 8 | q[0];
}

void pfheadlessrecord(bool on) {
    pfcurrentbackend();
    hs.recording = on;
}

const std::vector<pfheadlessframe>& pfheadlessframes() { return hs.frames; }
// Only the recording is cleared; the last frame is kept.
void pfheadlessclearframes() { hs.frames.clear(); }
const pfheadlessframe& pfheadlesslastframe() {
    keeplast();
    return hs.last;
}

void pfheadlesslosesurfaces() {
    pfcurrentbackend();
    pflosesurfaces();
}

bool pfheadlessislocked(pfsurface* surface) { return pfsurfaceislocked(surface); }
bool pfheadlesshasdc(pfsurface* surface) { return pfsurfacehasdc(surface); }

const std::vector<std::string>& pfheadlessmessageboxes() { return hs.boxes; }

bool pfheadlesswindowvisible() {
    // A minimised window stays visible here, since minimising leaves its visible flag set.
    pfwindow* w = pfbackendmainwindow();
    return w != nullptr;
}

// With no visible window the handle is null and the answer is false.
bool pfheadlesswindowiconic() { return pfisiconic(pfbackendmainwindow()) != 0; }
