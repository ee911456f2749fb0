#!/usr/bin/env python3
"""Frame times of the demo in fast mode at 1920 x 1080, vector mode on one thread: the web page in
headless Chromium next to the headless desktop demo (voxda_bench's BM_FrameTimesOneThread), measured
in one session, both from the demo's own account of its frames (tracking, drawing, present).

usage: /usr/bin/python3 scripts/webspeed.py [--build build] [--web build/webpage] [--seconds 8]
       [--screenshot docs/web.png]
Needs the plain build with its benchmarks and the web page (./voxda.sh test builds both), chromium
and python3-websocket.
"""

import argparse
import json
import os
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "web"))
import browser  # noqa: E402


def desktop(build):
    out = subprocess.run([os.path.join(build, "voxda_bench"), "--benchmark_filter=BM_FrameTimesOneThread",
                          "--benchmark_min_time=3", "--benchmark_format=json"],
                         check=True, capture_output=True, text=True).stdout
    b = json.loads(out)["benchmarks"][0]
    return {"tracking": b["tracking_ms"], "drawing": b["drawing_ms"], "present": b["present_ms"],
            "frame": b["real_time"], "what": b.get("label", "")}


def page(web, seconds, screenshot):
    server = browser.PageServer(web)
    chromium = browser.Chromium(1920 + 400, 1080)
    try:
        chromium.size(1920, 1080)
        chromium.open(server.url("voxda.html?screen=1920x1080&guide=0&keys=F@1"))
        chromium.wait("window.voxdaPage.status && window.voxdaPage.status.frame >= 30", 60)
        time.sleep(seconds)
        r = chromium.evaluate("""(() => {
          const p = window.voxdaPage, n = p.times.length, s = [0, 0, 0];
          p.times.forEach(t => { s[0] += t[0]; s[1] += t[1]; s[2] += t[2]; });
          return {drawing: 1000 * s[0] / n, present: 1000 * s[1] / n, tracking: 1000 * s[2] / n,
                  frame: (p.frames[n - 1] - p.frames[0]) / (n - 1), simd: p.status.simd};
        })()""")
        if screenshot:
            chromium.size(1280, 720)
            chromium.open(server.url("voxda.html?guide=1&keys=F@2 A@12-40"))
            chromium.wait("window.voxdaPage.status && window.voxdaPage.status.frame >= 60", 60)
            time.sleep(0.5)
            with open(screenshot, "wb") as f:
                f.write(chromium.screenshot())
        return r
    finally:
        chromium.close()
        server.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--web", default=None)
    parser.add_argument("--seconds", type=float, default=8)
    parser.add_argument("--screenshot", default=None, help="also save the page at 1280 x 720 as this PNG")
    a = parser.parse_args()
    web = a.web or os.path.join(a.build, "webpage")
    native = desktop(a.build)
    web = page(web, a.seconds, a.screenshot)
    print("fast mode, 1920 x 1080, vector mode on one thread; ms per frame")
    print("%-28s %9s %9s %9s %11s" % ("", "tracking", "drawing", "present", "frame"))
    print("%-28s %9.2f %9.2f %9.2f %11.2f" % ("headless desktop demo", native["tracking"], native["drawing"],
                                              native["present"], native["frame"]))
    print("%-28s %9.2f %9.2f %9.2f %11.2f" % ("web page, headless Chromium", web["tracking"], web["drawing"],
                                              web["present"], web["frame"]))
    print("desktop: %s; page: %s; page frame = the interval between frames (%.0f frames/s)"
          % (native["what"], web["simd"], 1000 / web["frame"]))


if __name__ == "__main__":
    main()
