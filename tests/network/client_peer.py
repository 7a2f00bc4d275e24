"""A local HTTP(S) peer for the client back ends: prints its port, then answers by path.
   client_peer.py [--tls CERT_AND_KEY.pem]"""
import base64
import hashlib
import http.server
import socketserver
import ssl
import sys
import time
import zlib

USER, PASSWORD, REALM = "user", "secret", "qv"
NONCE = "5ccc069c403ebaf9f0171e9517f40e41"


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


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

    def digest_ok(self):
        auth = self.headers.get("Authorization", "")
        if not auth.startswith("Digest "):
            return False
        fields = {}
        for part in auth[7:].split(","):
            k, _, v = part.strip().partition("=")
            fields[k] = v.strip('"')
        ha1 = md5(f"{USER}:{REALM}:{PASSWORD}")
        ha2 = md5(f"{self.command}:{fields.get('uri', '')}")
        if "qop" in fields:
            want = md5(f"{ha1}:{fields.get('nonce')}:{fields.get('nc')}:{fields.get('cnonce')}:{fields.get('qop')}:{ha2}")
        else:
            want = md5(f"{ha1}:{fields.get('nonce')}:{ha2}")
        return fields.get("username") == USER and fields.get("response") == want

    def handle_any(self):
        path, _, query = self.path.partition("?")
        basic = "Basic " + base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()
        digest_challenge = f'Digest realm="{REALM}", nonce="{NONCE}", qop="auth", algorithm=MD5'
        if path == "/echo":
            data = self.body()
            text = "\n".join([
                "method=" + self.command,
                "auth=" + self.headers.get("Authorization", ""),
                "cookie=" + self.headers.get("Cookie", ""),
                "type=" + self.headers.get("Content-Type", ""),
                "agent=" + self.headers.get("User-Agent", ""),
                "x-test=" + self.headers.get("X-Test", ""),
                "body=",
            ]).encode() + data
            self.reply(200, text, [("Content-Type", "text/plain")])
        elif path == "/basic":
            if self.headers.get("Authorization") == basic:
                self.reply(200, b"basic ok")
            else:
                self.reply(401, b"who?", [("WWW-Authenticate", f'Basic realm="{REALM}"')])
        elif path == "/digest":
            if self.digest_ok():
                self.reply(200, b"digest ok")
            else:
                self.reply(401, b"who?", [("WWW-Authenticate", digest_challenge)])
        elif path == "/strongest":
            # Basic is offered first; only Digest gets in.
            if self.digest_ok():
                self.reply(200, b"digest ok")
            elif self.headers.get("Authorization", "").startswith("Basic "):
                self.reply(403, b"basic sent")
            else:
                self.reply(401, b"who?", [("WWW-Authenticate", f'Basic realm="{REALM}"'),
                                          ("WWW-Authenticate", digest_challenge)])
        elif path == "/setcookie":
            self.reply(200, b"set", [("Set-Cookie", "sidebar=wide; Path=/"), ("Set-Cookie", "sid=abc; Path=/")])
        elif path == "/deflate":
            raw = b"deflated text " * 50
            if query == "raw":
                c = zlib.compressobj(9, zlib.DEFLATED, -15)
                data = c.compress(raw) + c.flush()
            elif query == "cut":
                data = zlib.compress(raw)[:6]  # a zlib start cut short
            elif query == "bad":
                data = b"this is not deflate at all"
            else:
                data = zlib.compress(raw)
            self.reply(200, data, [("Content-Encoding", "deflate")])
        elif path == "/gzip":
            c = zlib.compressobj(9, zlib.DEFLATED, 31)
            self.reply(200, c.compress(b"gz") + c.flush(), [("Content-Encoding", "gzip")])
        elif path == "/redirect":
            self.reply(302, b"", [("Location", query)])
        elif path == "/loop":
            self.reply(302, b"", [("Location", "/loop")])
        elif path == "/authredirect":
            # Basic first, then off to where the query says.
            if self.headers.get("Authorization") == basic:
                self.reply(302, b"", [("Location", query)])
            else:
                self.reply(401, b"who?", [("WWW-Authenticate", f'Basic realm="{REALM}"')])
        elif path == "/authredirect10":
            # The same as an HTTP/1.0 server answers: no length, the body ends with the
            # connection.
            self.protocol_version = "HTTP/1.0"
            self.close_connection = True
            if self.headers.get("Authorization") == basic:
                self.send_response(302)
                self.send_header("Location", query)
                self.end_headers()
            else:
                self.send_response(401)
                self.send_header("WWW-Authenticate", f'Basic realm="{REALM}"')
                self.end_headers()
                self.wfile.write(b"who?")
        elif path == "/digestredirect":
            if self.digest_ok():
                self.reply(302, b"", [("Location", query)])
            else:
                self.reply(401, b"who?", [("WWW-Authenticate", digest_challenge)])
        elif path == "/slow":
            time.sleep(int(query or "3") / 1000.0)
            self.reply(200, b"late")
        elif path == "/status":
            self.reply(int(query), b"status " + query.encode())
        elif path == "/hello":
            self.reply(200, b"hello", [("Content-Type", "text/plain")])
        else:
            self.reply(404, b"not here")

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_PATCH = do_OPTIONS = handle_any


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


srv = Server(("127.0.0.1", 0), Handler)
if len(sys.argv) > 2 and sys.argv[1] == "--tls":
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(sys.argv[2])
    srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
print(srv.server_address[1], flush=True)
srv.serve_forever()
