"""A small OAuth2 authorization server for the client tests; prints its port first.

/authorize  answers the browser step with a redirect (code, token or error)
/token      the token endpoint for the password, client-credentials and code grants
/api        a resource that wants a valid bearer token

The client id picks the behaviour: "app" is the normal client, "deny" gets an error
redirect, "nocode" a redirect without code or error, "noexp" tokens without
"expires_in", "textfail" a token endpoint failing with plain text.
"""
import base64
import hashlib
import http.server
import json
import socketserver
import sys
import threading
import time
import urllib.parse

SECRET = "s3cret"
USERS = {"alice": "wonder land&co"}
LOCK = threading.Lock()
CODES = {}   # code -> (client_id, redirect_uri, challenge)
TOKENS = {}  # token -> expiry time (None: no expiry given)
COUNTER = [0]


def new_token(client_id):
    with LOCK:
        COUNTER[0] += 1
        token = "tok-%d" % COUNTER[0]
        life = None if client_id == "noexp" else 3600
        TOKENS[token] = None if life is None else time.time() + life
    answer = {"access_token": token, "token_type": "bearer"}
    if life is not None:
        answer["expires_in"] = life
    return token, answer, life


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body=b"", ctype="application/json", headers=()):
        if isinstance(body, str):
            body = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def fail(self, status, error, description):
        self.reply(status, json.dumps({"error": error, "error_description": description}))

    def do_GET(self):
        path, _, query = self.path.partition("?")
        q = urllib.parse.parse_qs(query, keep_blank_values=True)
        one = lambda name: q.get(name, [""])[0]
        if path == "/authorize":
            self.authorize(one)
        elif path == "/api":
            auth = self.headers.get("Authorization", "")
            token = auth[7:] if auth.startswith("Bearer ") else ""
            with LOCK:
                known = token in TOKENS
                exp = TOKENS.get(token)
            if known and (exp is None or exp > time.time()):
                self.reply(200, "hello " + token, "text/plain")
            else:
                self.fail(401, "invalid_token", "No valid token")
        else:
            self.reply(404, "no such page", "text/plain")

    def authorize(self, one):
        client, redirect, state = one("client_id"), one("redirect_uri"), one("state")
        kind = one("response_type")
        # The secret must never travel through the browser.
        if one("client_secret") or SECRET in self.path:
            return self.reply(400, "client secret in the authorization URL", "text/plain")
        if not redirect or not state or kind not in ("code", "token"):
            return self.reply(400, "bad authorization request", "text/plain")
        if kind == "code" and (one("code_challenge_method") != "S256" or len(one("code_challenge")) != 43):
            return self.reply(400, "PKCE S256 required", "text/plain")
        sep = "#" if kind == "token" else "?"
        st = "state=" + urllib.parse.quote(state, safe="")
        if client == "deny":
            target = redirect + sep + "error=access_denied&error_description=" + \
                urllib.parse.quote("The user said no & left") + "&" + st
        elif client == "nocode":
            target = redirect + sep + st
        elif kind == "token":
            token, answer, life = new_token(client)
            target = redirect + "#access_token=" + token + "&token_type=bearer&" + st
            if life is not None:
                target += "&expires_in=%d" % life
        else:
            code = base64.urlsafe_b64encode(hashlib.sha256(str(time.time_ns()).encode()).digest()[:12]).decode()
            with LOCK:
                CODES[code] = (client, redirect, one("code_challenge"))
            target = redirect + "?code=" + urllib.parse.quote(code) + "&" + st
        self.reply(302, "", "text/plain", [("Location", target)])

    def do_POST(self):
        if self.path != "/token":
            return self.reply(404, "no such page", "text/plain")
        n = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(n).decode()
        if self.headers.get("Content-Type") != "application/x-www-form-urlencoded":
            return self.fail(400, "invalid_request", "Form body expected")
        f = urllib.parse.parse_qs(raw, keep_blank_values=True)
        one = lambda name: f.get(name, [""])[0]
        client, grant = one("client_id"), one("grant_type")
        if client == "textfail":
            return self.reply(500, "token service down", "text/plain")
        if grant == "password":
            if USERS.get(one("username")) != one("password"):
                return self.fail(400, "invalid_grant", "Bad user name or password")
        elif grant == "client_credentials":
            if one("client_secret") != SECRET:
                return self.fail(401, "invalid_client", "Unknown client")
        elif grant == "authorization_code":
            with LOCK:
                issued = CODES.pop(one("code"), None)
            if issued is None or issued[0] != client or issued[1] != one("redirect_uri"):
                return self.fail(400, "invalid_grant", "Unknown code")
            verifier = one("code_verifier").encode()
            challenge = base64.urlsafe_b64encode(hashlib.sha256(verifier).digest()).decode().rstrip("=")
            if challenge != issued[2]:
                return self.fail(400, "invalid_grant", "PKCE verification failed")
            if one("client_secret") != SECRET:
                return self.fail(401, "invalid_client", "Unknown client")
        else:
            return self.fail(400, "unsupported_grant_type", "Grant " + grant)
        _, answer, _ = new_token(client)
        self.reply(200, json.dumps(answer))


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


if __name__ == "__main__":
    srv = Server(("127.0.0.1", 0), Handler)
    print(srv.server_address[1], flush=True)
    srv.serve_forever()
