"""A small HTTP server on 127.0.0.1 for the push-mode tests.

    /NAME        the file, with Content-Length, Accept-Ranges and "Range: bytes=A-B" (206)
    /live/NAME   the file as a radio stream sends it: no length, no ranges

    with RangeServer(folder) as server: url = server.url("vbr.mp3")
"""
import http.server
import os
import re
import socketserver
import threading


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_HEAD(self):
        self._serve(body=False)

    def do_GET(self):
        self._serve(body=True)

    def _serve(self, body):
        live = self.path.startswith("/live/")
        name = os.path.basename(self.path[len("/live/"):] if live else self.path.lstrip("/"))
        path = os.path.join(self.server.folder, name)
        if not os.path.isfile(path):
            self.send_error(404)
            return
        size = os.path.getsize(path)
        start, end = 0, size - 1
        ranged = False
        header = self.headers.get("Range")
        if header and not live:
            m = re.match(r"bytes=(\d*)-(\d*)$", header.strip())
            if not m or (m.group(1) == "" and m.group(2) == ""):
                self.send_error(416)
                return
            if m.group(1) == "":
                start = max(0, size - int(m.group(2)))
            else:
                start = int(m.group(1))
                if m.group(2):
                    end = min(end, int(m.group(2)))
            if start >= size or start > end:
                self.send_response(416)
                self.send_header("Content-Range", f"bytes */{size}")
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            ranged = True
        self.server.requests.append((self.command, header))
        self.send_response(206 if ranged else 200)
        self.send_header("Content-Type", "audio/mpeg")
        if live:
            self.send_header("Connection", "close")
        else:
            self.send_header("Accept-Ranges", "bytes")
            self.send_header("Content-Length", str(end - start + 1))
            if ranged:
                self.send_header("Content-Range", f"bytes {start}-{end}/{size}")
        self.end_headers()
        if not body:
            return
        with open(path, "rb") as f:
            f.seek(start)
            left = end - start + 1
            try:
                while left > 0:
                    chunk = f.read(min(left, 16384))
                    if not chunk:
                        break
                    self.wfile.write(chunk)
                    left -= len(chunk)
            except (BrokenPipeError, ConnectionResetError):
                pass  # the client sought elsewhere
        if live:
            self.close_connection = True


class _Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class RangeServer:
    def __init__(self, folder):
        self.httpd = _Server(("127.0.0.1", 0), _Handler)
        self.httpd.folder = folder
        self.httpd.requests = []
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()

    def url(self, name, live=False):
        return f"http://127.0.0.1:{self.httpd.server_address[1]}/{'live/' if live else ''}{name}"

    @property
    def requests(self):
        return list(self.httpd.requests)
