"""A stand-in for the log viewer's HTTP endpoint: prints its port, then keeps every POST.

POST /tracedeck is answered 200, POST /gone 404; both are recorded. GET /records answers
the recorded posts one a line: path, tab, content type, tab, body (a viewer record is one
line); GET /clear forgets them.
"""
import http.server
import socketserver
import sys
import threading

lock = threading.Lock()
records = []


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body=b"", ctype="text/plain"):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        n = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(n) if n else b""
        with lock:
            records.append({"path": self.path, "type": self.headers.get("Content-Type", ""),
                            "body": body.decode("utf-8", "replace")})
        self.reply(200 if self.path == "/tracedeck" else 404, b"ok")

    def do_GET(self):
        with lock:
            if self.path == "/clear":
                records.clear()
                data = b""
            else:
                data = "".join("%s\t%s\t%s\n" % (r["path"], r["type"], r["body"]) for r in records).encode()
        self.reply(200, data)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    srv = Server(("127.0.0.1", 0), Handler)
    print(srv.server_address[1], flush=True)
    try:
        srv.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
