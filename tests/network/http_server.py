"""A local HTTP peer for the client tests: prints its port, then answers by path."""
import base64
import http.server
import socketserver
import sys
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def handle_any(self):
        path, _, query = self.path.partition("?")
        if path == "/hello":
            self.reply(200, b"hello world", [("Content-Type", "text/plain"), ("X-Multi", "one"),
                                             ("X-Multi", "two"), ("X-Multi", "three")])
        elif path == "/long":
            self.reply(200, b"", [("X-Long", "L" * 400)])
        elif path == "/big":
            self.reply(200, bytes(i % 251 for i in range(200000)))
        elif path == "/echo":
            data = self.body()
            text = (self.command + " " + self.headers.get("X-Test", "") + " ").encode() + data
            self.reply(200, text)
        elif path == "/slow":
            time.sleep(3)
            self.reply(200, b"late")
        elif path == "/basic":
            want = "Basic " + base64.b64encode(b"user:secret").decode()
            if self.headers.get("Authorization") == want:
                self.reply(200, b"welcome")
            else:
                self.reply(401, b"who?", [("WWW-Authenticate", 'Digest realm="r", nonce="n"'),
                                          ("WWW-Authenticate", 'Basic realm="r"')])
        elif path == "/basiconly":
            want = "Basic " + base64.b64encode(b"user:secret").decode()
            if self.headers.get("Authorization") == want:
                self.reply(200, b"welcome")
            else:
                self.reply(401, b"who?", [("WWW-Authenticate", 'Basic realm="r"')])
        elif path == "/redirect":
            self.reply(302, b"", [("Location", query)])
        elif path == "/status":
            self.reply(int(query), b"status " + query.encode())
        else:
            self.reply(404, b"not here")

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_PATCH = do_OPTIONS = handle_any


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


srv = Server(("127.0.0.1", 0), Handler)
print(srv.server_address[1], flush=True)
srv.serve_forever()
