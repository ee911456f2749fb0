"""Serves the page's files on 127.0.0.1 (./voxda.sh web): the folder given, with the page at "/" and,
when given, the README its guide links to at "/README.md".

usage: serve.py FOLDER [PORT [README]]
"""

import functools
import http.server
import os
import sys

README = None


class Handler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        if self.path == "/" or self.path.startswith("/?"):
            self.path = "/voxda.html" + self.path[1:]
        if README and self.path.split("#")[0] == "/README.md":
            with open(README, "rb") as f:
                text = f.read()
            self.send_response(200)
            self.send_header("Content-Type", "text/plain; charset=utf-8")
            self.send_header("Content-Length", str(len(text)))
            self.end_headers()
            self.wfile.write(text)
            return
        super().do_GET()


def main():
    global README
    folder = sys.argv[1]
    port = int(sys.argv[2]) if len(sys.argv) > 2 else 8000
    if len(sys.argv) > 3 and os.path.isfile(sys.argv[3]):
        README = sys.argv[3]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), functools.partial(Handler, directory=folder))
    print("voxda.sh: the demo is on http://127.0.0.1:%d/ (Control+C stops the server)" % port, flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
