"""Drives the page in headless Chromium: a static server on 127.0.0.1 for the build's files and a
small client of Chromium's DevTools protocol (Debian's python3-websocket), for the browser test and
the speed measurement.

Chromium is driven through its own DevTools protocol rather than a browser-automation library: the
protocol is what those libraries speak, Debian ships Chromium and a WebSocket client, and nothing
has to come from another registry.
"""

import base64
import functools
import http.server
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time
import urllib.request

import websocket  # Debian: python3-websocket


class PageServer:
    """Serves a folder on 127.0.0.1 at a free port; paths in `missing` answer 404."""

    def __init__(self, folder):
        self.missing = set()
        server = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def do_GET(self):
                if self.path.split("?")[0].lstrip("/") in server.missing:
                    self.send_error(404)
                    return
                super().do_GET()

            def end_headers(self):
                self.send_header("Cache-Control", "no-store")  # every load asks the server
                super().end_headers()

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                                     functools.partial(Handler, directory=folder))
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path):
        return "http://127.0.0.1:%d/%s" % (self.port, path)

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def chromium_program():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


class BrowserError(Exception):
    pass


class Chromium:
    """One headless Chromium with one page, driven through the DevTools protocol."""

    def __init__(self, width=1280, height=720, timeout=30):
        program = chromium_program()
        if not program:
            raise BrowserError("chromium is not installed (Debian package chromium)")
        self.profile = tempfile.mkdtemp(prefix="voxda-chromium-")
        self.process = subprocess.Popen(
            [program, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--no-default-browser-check", "--disable-extensions", "--mute-audio",
             "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
             "--remote-debugging-port=0", "--remote-debugging-address=127.0.0.1",
             "--user-data-dir=" + self.profile, "--window-size=%d,%d" % (width, height), "about:blank"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            port = self._port(timeout)
            targets = json.load(urllib.request.urlopen("http://127.0.0.1:%d/json/list" % port, timeout=10))
            page = next(t for t in targets if t.get("type") == "page")
            self.socket = websocket.create_connection(page["webSocketDebuggerUrl"], timeout=timeout,
                                                      suppress_origin=True)
        except Exception:
            self.close()
            raise
        self.next = 0
        self.events = []
        self.send("Page.enable")
        self.send("Runtime.enable")
        # The page keeps the focus as a window in front would: no blur between key events.
        self.send("Emulation.setFocusEmulationEnabled", enabled=True)
        self.size(width, height)

    def _port(self, timeout):
        path = os.path.join(self.profile, "DevToolsActivePort")
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if self.process.poll() is not None:
                raise BrowserError("chromium ended at start (status %d)" % self.process.returncode)
            try:
                with open(path) as f:
                    return int(f.readline())
            except (OSError, ValueError):
                time.sleep(0.05)
        raise BrowserError("chromium did not open its DevTools port within %d s" % timeout)

    def send(self, method, **params):
        self.next += 1
        ident = self.next
        self.socket.send(json.dumps({"id": ident, "method": method, "params": params}))
        while True:
            message = json.loads(self.socket.recv())
            if message.get("id") == ident:
                if "error" in message:
                    raise BrowserError("%s: %s" % (method, message["error"].get("message")))
                return message.get("result", {})
            if "method" in message:
                self.events.append(message)
                del self.events[:-1000]

    def size(self, width, height):
        """The page's viewport in CSS pixels (one device pixel each)."""
        self.send("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=1,
                  mobile=False)

    def open(self, url, timeout=30):
        self.send("Page.navigate", url=url)
        self.wait("document.readyState == 'complete' && !!window.voxdaPage", timeout)

    def evaluate(self, expression):
        result = self.send("Runtime.evaluate", expression=expression, returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in result:
            details = result["exceptionDetails"]
            text = details.get("exception", {}).get("description") or details.get("text")
            raise BrowserError("%s: %s" % (expression[:80], text))
        return result["result"].get("value")

    def wait(self, expression, timeout=30, what=None):
        """Waits until the expression is true in the page; returns its value."""
        end = time.monotonic() + timeout
        while True:
            value = self.evaluate(expression)
            if value:
                return value
            if time.monotonic() > end:
                raise BrowserError("waited %g s for %s" % (timeout, what or expression))
            time.sleep(0.02)

    # Keys as a keyboard sends them: name, DOM code, Windows virtual-key code, text typed.
    KEYS = {
        "F": ("f", "KeyF", 0x46, "f"), "A": ("a", "KeyA", 0x41, "a"), "P": ("p", "KeyP", 0x50, "p"),
        "R": ("r", "KeyR", 0x52, "r"), "Q": ("q", "KeyQ", 0x51, "q"), "X": ("x", "KeyX", 0x58, "x"),
        "Escape": ("Escape", "Escape", 0x1B, ""), "Meta": ("Meta", "MetaLeft", 0x5B, ""),
    }

    def key(self, name, down):
        key, code, vk, text = self.KEYS[name]
        params = {"type": ("keyDown" if text else "rawKeyDown") if down else "keyUp", "key": key, "code": code,
                  "windowsVirtualKeyCode": vk, "nativeVirtualKeyCode": vk}
        if down and text:
            params["text"] = text
            params["unmodifiedText"] = text
        if name == "Meta" and down:
            params["modifiers"] = 4
        self.send("Input.dispatchKeyEvent", **params)

    def tap(self, name):
        self.key(name, True)
        self.key(name, False)

    def screenshot(self):
        """The page as the window shows it, PNG bytes."""
        return base64.b64decode(self.send("Page.captureScreenshot", format="png")["data"])

    def close(self):
        try:
            if getattr(self, "socket", None):
                self.socket.close()
        finally:
            if self.process.poll() is None:
                self.process.terminate()
                try:
                    self.process.wait(10)
                except subprocess.TimeoutExpired:
                    self.process.kill()
                    self.process.wait()
            shutil.rmtree(self.profile, ignore_errors=True)


# Reads the canvas as shown: its size, pixels (red, green, blue, alpha), the frame's number and the
# pump it followed, all from one moment between two frames.
READ_CANVAS = """(() => {
  const c = document.getElementById("screen");
  const data = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
  let text = "";
  for (let i = 0; i < data.length; i += 32768)
    text += String.fromCharCode.apply(null, data.subarray(i, i + 32768));
  return {width: c.width, height: c.height, frame: +c.dataset.frame, pump: +c.dataset.pump,
          pixels: btoa(text)};
})()"""

# The beam as the program holds it (40-byte particle records) and the keys typed so far as a key
# script of the desktop's VOXDA_KEYS.
READ_BEAM = """(() => {
  const n = Module._voxda_beamcount(), p = Module._voxda_beamdata();
  const data = Module.HEAPU8.subarray(p, p + 40 * n);
  let text = "";
  for (let i = 0; i < data.length; i += 32768)
    text += String.fromCharCode.apply(null, data.subarray(i, i + 32768));
  return {count: n, bytes: btoa(text), keys: Module.UTF8ToString(Module._voxda_keyscript())};
})()"""


def read_canvas(browser):
    shot = browser.evaluate(READ_CANVAS)
    shot["pixels"] = base64.b64decode(shot["pixels"])
    return shot


def read_beam(browser):
    beam = browser.evaluate(READ_BEAM)
    beam["bytes"] = base64.b64decode(beam["bytes"])
    return beam
