"""The demo's web page in headless Chromium (Debian's chromium, driven through its DevTools protocol
by web/browser.py), served from 127.0.0.1: real key events, the beam and the pictures against the
desktop's programs, scaling, visibility, minimising, quitting and the failures a visitor can meet.

Run by CTest (web_browser) with VOXDA_WEB_DIR (the browser build's files), VOXDA_BUILD_DIR (the
desktop build with voxda and voxda-track) and VOXDA_SOURCE_DIR set.
"""

import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

import pytest
from PIL import Image

SOURCE = os.environ["VOXDA_SOURCE_DIR"]
WEB = os.environ["VOXDA_WEB_DIR"]
BUILD = os.environ["VOXDA_BUILD_DIR"]
sys.path.insert(0, os.path.join(SOURCE, "web"))
import browser  # noqa: E402

STATUS = "window.voxdaPage.status"


@pytest.fixture(scope="module")
def server():
    s = browser.PageServer(WEB)
    yield s
    s.close()


@pytest.fixture(scope="module")
def chromium():
    b = browser.Chromium(1280, 720)
    yield b
    b.close()


@pytest.fixture
def page(chromium, server):
    """Opens the page with the given query; returns the browser."""
    def open_page(query, width=1280, height=720):
        server.missing.clear()
        chromium.size(width, height)
        chromium.open(server.url("voxda.html?" + query))
        return chromium
    return open_page


def frame_at_least(b, n, timeout=30):
    return b.wait("%s && %s.frame >= %d" % (STATUS, STATUS, n), timeout, "frame %d" % n)


def frames_go_on(b, frames=3, timeout=10):
    pump = b.evaluate("+document.getElementById('screen').dataset.pump")
    b.wait("+document.getElementById('screen').dataset.pump >= %d" % (pump + frames), timeout,
           "%d more frames" % frames)


def frames_stand_still(b, seconds=0.5, timeout=10):
    """Whether the pictures stop: no frame for the given time, within the timeout."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        before = b.evaluate("+document.getElementById('screen').dataset.pump")
        time.sleep(seconds)
        if b.evaluate("+document.getElementById('screen').dataset.pump") == before:
            return True
    return False


def notice(b):
    return b.evaluate("document.getElementById('notice').hidden ? null : "
                      "[document.getElementById('notice-title').textContent,"
                      " document.getElementById('notice-text').textContent,"
                      " document.getElementById('notice').className]")


def particles(data):
    return [data[i:i + 40] for i in range(0, len(data), 40)]


def cull(records):
    """The demo's cull: from the last particle down, one outside the aperture (x^2 + y^2 > 0.25,
    a not-a-number outside too) is replaced by the last."""
    records = list(records)
    for i in range(len(records) - 1, -1, -1):
        x, _, y, _, _ = struct.unpack("<5d", records[i])
        if not (x * x + y * y <= 0.25):
            records[i] = records[-1]
            records.pop()
    return records


def track(frames, accelerate, work):
    """voxda-track --math vector --fast over the given frames, accelerating in the given frames;
    the beam afterwards, as the particle records of its file."""
    out = os.path.join(work, "tracked.bin")
    command = [os.path.join(BUILD, "voxda-track"), "--math", "vector", "--fast", "--frames", str(frames),
               "--out", out]
    if accelerate:
        command += ["--accelerate", "%d:%d" % (min(accelerate), max(accelerate))]
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, env=dict(os.environ, VOXDA_SIMD="simd"))
    with open(out, "rb") as f:
        data = f.read()
    count, size = struct.unpack("<2I", data[:8])
    assert size == 40
    return particles(data[16:16 + 40 * count])


def run_desktop(keys, width, height, captures, work):
    """The desktop demo, headless, in vector mode with the given key script; the captured frames
    (numbers of presents) as RGB bytes."""
    run = os.path.join(work, "desktop")
    os.makedirs(run, exist_ok=True)
    shutil.copy(os.path.join(SOURCE, "assets", "font.dat"), run)
    env = dict(os.environ, VOXDA_DISPLAY="headless", VOXDA_SCREEN="%dx%d" % (width, height),
               VOXDA_MATH="vector", VOXDA_KEYS=keys,
               VOXDA_CAPTURE="%s:%s" % (os.path.join(run, "frames"), ",".join(str(c) for c in captures)))
    subprocess.run([os.path.join(BUILD, "voxda")], cwd=run, env=env, check=True, timeout=120,
                   stdout=subprocess.DEVNULL)
    shots = {}
    for c in captures:
        with Image.open(os.path.join(run, "frames", "frame%06d.bmp" % c)) as image:
            shots[c] = image.convert("RGB").tobytes()
    return shots


def rgb(canvas):
    pixels = canvas["pixels"]
    return bytes(b for i, b in enumerate(pixels) if i % 4 != 3)


def steps_since_restart(log):
    """The frames since the last restart (R) that moved the beam: (count, frames that accelerated,
    fast in all of them), the frames numbered from 0 as voxda-track numbers them."""
    start = max(i for i, entry in enumerate(log) if entry[0] == 0)
    moving = [entry for entry in log[start + 1:] if entry[0] > 0]
    steps = {}
    for entry in moving:  # the frame that moved the beam reports first; paused frames repeat its number
        steps.setdefault(entry[0], entry)
    accelerated = sorted(n - 1 for n, entry in steps.items() if entry[1])
    return max(steps), accelerated, all(entry[3] for entry in moving)


# The beam after F (fast mode), R (restart), A held for a while and P (pause), typed as a keyboard
# types them, is byte for byte voxda-track's vector mode over the same frames (after the cull the
# paused demo has made); two pictures shown on the canvas are those the desktop demo presents,
# headless in vector mode, with the same keys at the same pumps.
def test_same_beam_and_pictures_as_the_desktop(page):
    b = page("screen=320x240&guide=0")
    frame_at_least(b, 3)
    b.tap("F")
    b.wait(STATUS + ".fast", 10, "fast mode")
    frame_at_least(b, 12)
    logged = b.evaluate("window.voxdaPage.log.length")
    b.tap("R")
    b.wait("window.voxdaPage.log.slice(%d).some(e => e[0] == 0)" % logged, 10, "the restart")
    frame_at_least(b, 6)
    b.key("A", True)
    b.wait(STATUS + ".accelerating", 10, "acceleration")
    start = b.evaluate(STATUS + ".frame")
    frame_at_least(b, start + 12)
    b.key("A", False)
    b.wait("!" + STATUS + ".accelerating", 10, "the end of acceleration")
    during = browser.read_canvas(b)
    frames_go_on(b, 4)  # a few frames more in fast mode
    b.tap("P")
    b.wait(STATUS + ".paused", 10, "the pause")
    frames_go_on(b, 3)
    paused = browser.read_canvas(b)
    beam = browser.read_beam(b)
    log = b.evaluate("window.voxdaPage.log")
    assert b.evaluate(STATUS + ".simd") == "WASM_SIMD128"

    frames, accelerated, fast = steps_since_restart(log)
    assert fast
    assert len(accelerated) >= 12 and accelerated == list(range(accelerated[0], accelerated[-1] + 1))
    with tempfile.TemporaryDirectory(prefix="voxda-web-") as work:
        want = cull(track(frames, accelerated, work))
        got = particles(beam["bytes"])
        assert beam["count"] == len(want)
        assert got == want

        # Desktop frame n is the present after pump n - 1 (the set-up presents frame 1).
        keys = beam["keys"]
        for key in ("F@", "R@", "A@", "P@"):
            assert key in keys
        captures = [during["pump"] + 1, paused["pump"] + 1]
        shots = run_desktop("%s Q@%d" % (keys, paused["pump"] + 2), 320, 240, captures, work)
    assert rgb(during) == shots[captures[0]]
    assert rgb(paused) == shots[captures[1]]
    assert sum(1 for v in shots[captures[1]] if v) > 3000  # the beam and the grid are there


# Without WebAssembly SIMD the page loads voxda-portable.wasm, whose vector mode takes the portable
# path: scripted keys (VOXDA_KEYS from the address) give the same beam as voxda-track.
def test_portable_module_gives_the_same_beam(page):
    b = page("screen=160x120&guide=0&module=portable&keys=F@2 R@3 P@25")
    b.wait(STATUS + " && " + STATUS + ".paused", 30, "the scripted pause")
    frames_go_on(b, 2)
    status = b.evaluate(STATUS)
    assert status["simd"] == "scalar" and status["fast"]
    assert b.evaluate("window.voxdaPage.module") == "voxda-portable.wasm"
    beam = browser.read_beam(b)
    # F, seen by pump 3, makes frame 3 fast; R, seen by pump 4, restarts after frame 4; P, seen by
    # pump 26, holds frame 26: frames 5 to 25 move.
    assert status["frame"] == 21
    with tempfile.TemporaryDirectory(prefix="voxda-web-") as work:
        assert particles(beam["bytes"]) == cull(track(21, [], work))


def stage_and_canvas(b):
    return b.evaluate("""(() => {
      const s = document.getElementById("stage"), r = document.getElementById("screen").getBoundingClientRect();
      return {sw: s.clientWidth, sh: s.clientHeight, left: r.left, top: r.top, width: r.width, height: r.height};
    })()""")


def placed(sw, sh, w, h):
    """Where the SDL window puts a w x h display in sw x sh: the largest whole factor that fits, else
    the largest size of the same shape; centred."""
    scale = min(sw // w, sh // h)
    if scale >= 1:
        tw, th = w * scale, h * scale
    elif sw * h <= sh * w:
        tw, th = sw, sw * h // w
    else:
        tw, th = sh * w // h, sh
    return (sw - tw) // 2, (sh - th) // 2, tw, th


# The display mode is placed in the page as in the SDL window, at two window sizes; at a whole
# factor the screenshot shows every canvas pixel as a square of that many pixels.
def test_picture_is_scaled_as_the_sdl_window_scales_it(page):
    b = page("screen=320x240&guide=0&keys=P@2", 1280, 720)
    b.wait(STATUS + " && " + STATUS + ".paused", 20, "the pause")
    frames_go_on(b, 2)
    g = stage_and_canvas(b)
    left, top, width, height = placed(g["sw"], g["sh"], 320, 240)
    assert (g["left"], g["top"], g["width"], g["height"]) == (left, top, width, height)
    assert width == 960  # three times
    canvas = browser.read_canvas(b)
    picture = Image.frombytes("RGBA", (320, 240), canvas["pixels"]).convert("RGB")
    shot = Image.open(io.BytesIO(b.screenshot())).convert("RGB")
    shown = shot.crop((left, top, left + width, top + height))
    assert shown.tobytes() == picture.resize((width, height), Image.NEAREST).tobytes()
    assert sum(1 for p in shot.crop((0, 0, left, 720)).getdata() if p != (0, 0, 0)) == 0  # black beside

    b.size(300, 230)  # smaller than the display: shrunk to fit, shape kept
    time.sleep(0.3)
    g = stage_and_canvas(b)
    assert g["sw"] < 320
    assert (g["left"], g["top"], g["width"], g["height"]) == placed(g["sw"], g["sh"], 320, 240)


# A hidden page is a minimised window: the demo stops, keeps its beam and goes on when shown.
def test_hiding_the_page_minimises_the_demo(page):
    b = page("screen=160x120&guide=0&keys=F@2")
    frame_at_least(b, 6)
    hide = """Object.defineProperty(document, "visibilityState", {value: "%s", configurable: true});
              document.dispatchEvent(new Event("visibilitychange"));"""
    b.evaluate(hide % "hidden")
    assert frames_stand_still(b)
    distance = b.evaluate(STATUS + ".distance")
    assert frames_stand_still(b)
    assert b.evaluate(STATUS + ".distance") == distance
    b.evaluate(hide % "visible")
    frames_go_on(b)
    assert b.evaluate(STATUS + ".distance") > distance
    assert notice(b) is None


# The Windows key minimises (the page says so); a key brings it back. Q and Esc end the demo.
def test_windows_key_minimises_and_quit_keys_end(page):
    b = page("screen=160x120&guide=0")
    frame_at_least(b, 3)
    b.tap("Meta")
    b.wait("!document.getElementById('notice').hidden", 10, "the minimised notice")
    assert notice(b)[0] == "Minimised"
    assert frames_stand_still(b)
    b.tap("X")
    frames_go_on(b)
    assert notice(b) is None
    for key in ("Q", "Escape"):
        b = page("screen=160x120&guide=0")
        frame_at_least(b, 3)
        b.tap(key)
        b.wait("!document.getElementById('notice').hidden", 10, "the end after " + key)
        assert notice(b)[0] == "The demo has ended"
        assert frames_stand_still(b)


# A fatal display error shows the demo's own message box in the page: a desktop without a size.
def test_fatal_error_shows_its_message(page):
    b = page("screen=0x0")
    b.wait("!document.getElementById('notice').hidden && "
           "document.getElementById('notice').className == 'fatal'", 20, "the fatal error")
    title, text, _ = notice(b)
    assert title == "Oh sod it"
    assert text == "GRAPHICS() macro not called at LOOP start, or no resolution specified"


# A page that cannot load or start its program says so instead of staying black.
@pytest.mark.parametrize("missing, query, words", [
    ("voxda.wasm", "", "It stopped"),
    ("voxda.js", "", "voxda.js could not be loaded"),
    (None, "math=fast", "voxda: VOXDA_MATH needs exact or vector, not 'fast'"),
])
def test_failures_to_load_are_shown(page, server, missing, query, words):
    b = page("guide=0")  # a working page first, so that the next one is a fresh load
    frame_at_least(b, 1)
    if missing:
        server.missing.add(missing)
    b.open(server.url("voxda.html?guide=0&" + query))
    b.wait("!document.getElementById('notice').hidden && "
           "document.getElementById('notice').className == 'fatal'", 20, "the failure")
    title, text, _ = notice(b)
    assert title == "The demo could not run"
    assert words in text


# Exact mode is there, labelled as this browser's C library rather than the desktop's exact mode.
def test_exact_mode_is_offered_and_labelled(page):
    b = page("screen=160x120&math=exact")
    frame_at_least(b, 2)
    assert b.evaluate(STATUS + ".math") == "exact"
    assert b.evaluate("document.getElementById('math').value") == "exact"
    label = b.evaluate("document.getElementById('math').selectedOptions[0].textContent")
    assert "not the desktop's exact mode" in label
