#!/usr/bin/env python3
"""Local HTTP server for the end-to-end tests (python3 standard library only).

Usage: server.py [--proxy-auth USER:PASSWORD] [FOLDER]

Binds 127.0.0.1 on a free port and prints the port as the first line of
standard output. Serves the files of FOLDER (default: the current folder) and
these extra routes:

  /hang                  accepts the request and never answers
  /slow?ms=N             answers a small HTML page after N milliseconds
  /redirect?to=URL       302 to URL
  /download/NAME?size=N  N bytes as an attachment named NAME; byte i is i % 251;
                         with &rate=B the body trickles out at about B bytes a second;
                         with &cookie=K=V it is 403 unless the request carries that
                         cookie; with &cut=M the headers promise N bytes but the
                         connection closes after M; with &status=S the
                         attachment comes with HTTP status S
  /status/N              answers with HTTP status N
  /echo-headers          the request headers as plain text
  /_requests             every request line received so far, one per line

It also answers as an HTTP proxy (requests with an absolute URL are served
from FOLDER and the routes above, whatever the host; nothing is fetched from
elsewhere; CONNECT is refused). With --proxy-auth USER:PASSWORD such requests
need those Basic credentials in Proxy-Authorization, else 407.

When standard input is a pipe, the server ends as soon as it is closed, so it
never outlives the test that started it.
"""

import base64
import http.server
import os
import stat
import sys
import threading
import time
import urllib.parse

# Keeps /hang requests open until the server ends.
_stopping = threading.Event()

_requests_lock = threading.Lock()
_requests = []
_proxy_auth = None  # expected Proxy-Authorization value, or None

# Bounds a /download body so a mistyped size cannot fill the disk.
_MAX_DOWNLOAD = 256 * 1024 * 1024


def download_bytes(size):
    """Deterministic content: byte i is i % 251 (a prime, so runs don't repeat on block edges)."""
    pattern = bytes(i % 251 for i in range(251))
    whole, rest = divmod(size, len(pattern))
    return pattern * whole + pattern[:rest]


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):  # noqa: A002 - quiet by default
        if os.environ.get("TOLVANEK_SERVER_LOG"):
            super().log_message(format, *args)

    def end_headers(self):
        # Tests reload the same URLs; a cached answer would hide the load.
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def _send(self, status, body=b"", content_type="text/html; charset=utf-8", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if status not in (204, 304) and not (100 <= status < 200):
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD" and status not in (204, 304):
            self.wfile.write(body)

    def _octet_head(self, body, headers):
        """The head of a 200 answer that will carry all of body."""
        self.send_response(200)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()

    def _trickle(self, body, rate, headers):
        """Sends body at about rate bytes a second, ten pieces a second."""
        self._octet_head(body, headers)
        if self.command == "HEAD":
            return
        piece = max(1, rate // 10)
        try:
            for at in range(0, len(body), piece):
                if _stopping.is_set():
                    break
                self.wfile.write(body[at:at + piece])
                self.wfile.flush()
                time.sleep(0.1)
        except OSError:
            pass  # the client went away mid-body
        self.close_connection = True

    def _cut_short(self, body, cut, headers):
        """Promises all of body, sends its first cut bytes and closes."""
        self._octet_head(body, headers)
        if self.command != "HEAD":
            self.wfile.write(body[:cut])
            self.wfile.flush()
        self.close_connection = True

    def parse_request(self):
        ok = super().parse_request()
        if ok and self.path != "/_requests":
            with _requests_lock:
                _requests.append("%s %s" % (self.command, self.path))
        return ok

    def _as_proxy(self):
        """Turns a proxy request into a local one; False when it was answered here."""
        if not self.path.startswith(("http://", "https://")):
            return True
        if _proxy_auth is not None and self.headers.get("Proxy-Authorization") != _proxy_auth:
            self._send(407, b"proxy authentication required",
                       headers=[("Proxy-Authenticate", 'Basic realm="test"')])
            return False
        url = urllib.parse.urlsplit(self.path)
        self.path = urllib.parse.urlunsplit(("", "", url.path or "/", url.query, ""))
        return True

    def _route(self):
        if not self._as_proxy():
            return True
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        path = url.path

        def qint(name, default):
            try:
                return int(query.get(name, [default])[0])
            except ValueError:
                return default

        if path == "/hang":
            _stopping.wait()
            self.close_connection = True
            return True
        if path == "/slow":
            time.sleep(max(0, qint("ms", 1000)) / 1000.0)
            self._send(200, b"<!doctype html><title>slow</title><p>slow</p>")
            return True
        if path == "/redirect":
            target = query.get("to", ["/"])[0]
            self._send(302, b"", headers=[("Location", target)])
            return True
        if path.startswith("/download/"):
            name = urllib.parse.unquote(path[len("/download/"):]) or "download.bin"
            size = min(max(0, qint("size", 1024)), _MAX_DOWNLOAD)
            quoted = urllib.parse.quote(name)
            headers = [("Content-Disposition", "attachment; filename*=UTF-8''" + quoted)]
            wanted = query.get("cookie", [None])[0]
            if wanted is not None:
                sent = [c.strip() for c in (self.headers.get("Cookie") or "").split(";")]
                if wanted not in sent:
                    self._send(403, b"<!doctype html><title>no cookie</title><p>no cookie</p>")
                    return True
            rate = qint("rate", 0)
            cut = qint("cut", -1)
            status = qint("status", 200)
            if not 200 <= status <= 599:
                status = 200
            if 0 <= cut < size:
                self._cut_short(download_bytes(size), cut, headers)
            elif rate <= 0:
                self._send(status, download_bytes(size), "application/octet-stream", headers)
            else:
                self._trickle(download_bytes(size), rate, headers)
            return True
        if path.startswith("/status/"):
            try:
                status = int(path[len("/status/"):])
            except ValueError:
                status = 400
            if not 100 <= status <= 599:
                status = 400
            body = ("<!doctype html><title>status %d</title><p>%d</p>" % (status, status)).encode()
            self._send(status, body)
            return True
        if path == "/_requests":
            with _requests_lock:
                text = "".join(line + "\n" for line in _requests)
            self._send(200, text.encode("utf-8"), "text/plain; charset=utf-8")
            return True
        if path == "/echo-headers":
            text = "".join("%s: %s\n" % (k, v) for k, v in self.headers.items())
            self._send(200, text.encode("utf-8"), "text/plain; charset=utf-8")
            return True
        return False

    def do_GET(self):
        if not self._route():
            super().do_GET()

    def do_HEAD(self):
        if not self._route():
            super().do_HEAD()

    def do_CONNECT(self):
        # No tunnels: nothing leaves this machine through the test proxy.
        self._send(403, b"no tunnels")
        self.close_connection = True

    def do_POST(self):
        # Form posts in tests land on the same pages a GET would give.
        length = int(self.headers.get("Content-Length") or 0)
        if length > 0:
            self.rfile.read(length)
        self.command = "GET"
        self.do_GET()


def main():
    global _proxy_auth
    args = sys.argv[1:]
    if len(args) >= 2 and args[0] == "--proxy-auth":
        token = base64.b64encode(args[1].encode("utf-8")).decode("ascii")
        _proxy_auth = "Basic " + token
        args = args[2:]
    folder = os.path.abspath(args[0] if args else ".")

    def handler(*args, **kwargs):
        return Handler(*args, directory=folder, **kwargs)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)

    def watch_stdin():
        try:
            while sys.stdin.buffer.read(4096):
                pass
        except OSError:
            pass
        _stopping.set()
        os._exit(0)

    if stat.S_ISFIFO(os.fstat(0).st_mode):
        threading.Thread(target=watch_stdin, daemon=True).start()
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
