#!/usr/bin/env python3
"""qvappserver as a user runs it: the base URL first, the demo calls with curl, CORS and
JSONP in headless Chromium (a page served from a second loopback port), and an exit 0
within 5 s of SIGINT or SIGTERM."""
import http.server
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

BIN = sys.argv[1]
failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what)
    if not cond:
        failures.append(what)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    p = s.getsockname()[1]
    s.close()
    return p


def start(work, args):
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "cfg"))
    p = subprocess.Popen([BIN] + args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True)
    base = p.stdout.readline().strip()
    return p, base


def stop(p, sig):
    t0 = time.monotonic()
    p.send_signal(sig)
    try:
        rc = p.wait(timeout=5)
    except subprocess.TimeoutExpired:
        p.kill()
        rc = None
    return rc, time.monotonic() - t0


def curl(url, *args):
    r = subprocess.run(["curl", "-s", "-i", "--max-time", "10"] + list(args) + [url], capture_output=True)
    head, _, body = r.stdout.decode("utf-8", "replace").partition("\r\n\r\n")
    status = int(head.split(" ")[1]) if head.startswith("HTTP/") else 0
    headers = {}
    for line in head.split("\r\n")[1:]:
        k, _, v = line.partition(":")
        headers[k.strip().lower()] = v.strip()
    return status, headers, body


PAGE = """<html><body><pre id="out">pending</pre><script>
const lines = [];
function done(t) { lines.push(t); lines.sort(); document.getElementById('out').textContent = lines.join('\\n'); }
fetch('@BASE@json/Calc/Add?A=2&B=3', {headers: {'X-Session-Id': 'abc'}, credentials: 'include'})
  .then(r => r.text()).then(t => done('fetch:' + t)).catch(e => done('fetch-refused'));
window.cb = v => done('jsonp:' + JSON.stringify(v));
const s = document.createElement('script'); s.src = '@BASE@jsonp/Calc/Add?A=4&B=5&success=cb';
document.body.appendChild(s);
window.alert = () => done('hostile-ran');
const h = document.createElement('script'); h.src = '@BASE@jsonp/Calc/Add?A=4&B=5&success=alert(1)//';
h.onerror = () => done('hostile-refused'); document.body.appendChild(h);
</script></body></html>"""


def browser(work, origin_listed):
    page_port = free_port()
    origin = "http://127.0.0.1:%d" % page_port if origin_listed else "http://other.test:1"
    p, base = start(work, ["--origin", origin])
    www = os.path.join(work, "www")
    os.makedirs(www, exist_ok=True)
    with open(os.path.join(www, "page.html"), "w") as f:
        f.write(PAGE.replace("@BASE@", base))
    handler = lambda *a, **k: http.server.SimpleHTTPRequestHandler(*a, directory=www, **k)
    http.server.SimpleHTTPRequestHandler.log_message = lambda *a: None
    srv = http.server.ThreadingHTTPServer(("127.0.0.1", page_port), handler)
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    try:
        r = subprocess.run(["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                            "--user-data-dir=" + os.path.join(work, "profile"), "--virtual-time-budget=5000",
                            "--dump-dom", "http://127.0.0.1:%d/page.html" % page_port],
                           capture_output=True, text=True, timeout=60)
        out = r.stdout
        return out[out.find('<pre id="out">') + 14:out.find("</pre>")]
    finally:
        srv.shutdown()
        stop(p, signal.SIGTERM)


work = tempfile.mkdtemp(prefix="qv_appserver_")
try:
    p, base = start(work, ["--port", "0"])
    check(base.startswith("http://127.0.0.1:") and base.endswith("/"), "first line is the base URL: " + base)
    st, hd, body = curl(base + "json/GetLoadedModules")
    check(st == 200 and all('"%s"' % m in body for m in ("AppServer", "Calc", "Shop")), "GetLoadedModules " + body)
    st, hd, body = curl(base + "json/Calc/Add?A=2&B=3")
    check(st == 200 and body == "5" and hd.get("content-type") == "application/json; charset=utf-8", "Calc/Add")
    st, hd, body = curl(base + "json/Calc/Divide?A=7&B=2")
    check(body == '{"divideResult":3.5,"remainder":1}', "Calc/Divide " + body)
    st, hd, body = curl(base + "rest/Calc/Add", "-X", "TRACE")
    check(st == 405 and "REST calls do not support the specified HTTP VERB!" in body, "TRACE answers 405")
    rc, took = stop(p, signal.SIGINT)
    check(rc == 0 and took < 5, "SIGINT ends with 0 (%.2f s)" % took)
    p, base = start(work, ["--cookies", "--root", work, "--user", "a:b:administrator", "--callback-allow", "h:1"])
    st, hd, body = curl(base + "json/Calc/AdminOnly", "-u", "a:b")
    check(st == 200 and "administrator" in body, "later options are accepted; Basic user reaches AdminOnly")
    rc, took = stop(p, signal.SIGTERM)
    check(rc == 0 and took < 5, "SIGTERM ends with 0 (%.2f s)" % took)

    # Sessions: --user for Authenticate too, --cookies for the session cookie.
    p, base = start(work, ["--user", "alice:pw", "--user", "root:pw2:administrator", "--cookies"])
    auth = base + "json/SessionManager/Authenticate"
    st, hd, body = curl(auth, "-X", "POST", "-H", "Content-Type: application/json",
                        "-d", '{"userName":"alice","passWord":"pw"}')
    alice = body.strip('"')
    check(st == 200 and len(alice) == 40 and hd.get("set-cookie") == "X-Session-Id=%s; Path=/; SameSite=Lax" % alice,
          "Authenticate by POST answers a session id and its cookie (%s)" % hd.get("set-cookie"))
    st, hd, body = curl(base + "json/Calc/Whoami", "-H", "X-Session-Id: " + alice)
    check(st == 200 and body == '"alice"', "Whoami with the session answers alice")
    st, hd, body = curl(base + "json/Calc/Whoami")
    check(st == 401, "Whoami without a session is refused (%d)" % st)
    st, hd, body = curl(auth + "?userName=root&passWord=pw2")
    root = body.strip('"')
    check(st == 200 and len(root) == 40, "Authenticate by GET")
    st, hd, body = curl(base + "json/SessionManager/GetSessions", "-H", "X-Session-Id: " + alice)
    check(st == 403, "GetSessions is 403 for alice")
    st, hd, body = curl(base + "json/SessionManager/GetSessions", "-H", "X-Session-Id: " + root)
    check(st == 200 and '"sessionHash"' in body and alice not in body and root not in body,
          "GetSessions lists hashes, never ids, for root")
    st, hd, body = curl(base + "json/SessionManager/GetCurrentSession", "-u", "alice:pw")
    check(st == 200 and '"temporary":true' in body, "Basic requests get a temporary session")
    st, hd, body = curl(base + "json/SessionManager/CloseSession", "-H", "X-Session-Id: " + alice)
    st, hd, body = curl(base + "json/Calc/Whoami", "-H", "X-Session-Id: " + alice)
    check(st == 401, "CloseSession ends the session (%d)" % st)
    rc, took = stop(p, signal.SIGTERM)
    check(rc == 0 and took < 5, "SIGTERM with sessions ends with 0 (%.2f s)" % took)

    # .access rules in nested folders of --root: the nearest one applies.
    root = os.path.join(work, "webroot")
    for rel, text in ((".access", "[Authentication]\nRequire=valid-user\n"),
                      ("team/.access", "[Authentication]\nRequire=list\n[Users]\nalice=\n"),
                      ("open/.access", "[Authentication]\nRequire=none\n"),
                      ("index.html", "hi"), ("team/deep/x.html", "deep"), ("open/o.html", "open")):
        os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
        with open(os.path.join(root, rel), "w") as f:
            f.write(text)
    p, base = start(work, ["--root", root, "--user", "alice:pw", "--user", "bob:pw"])
    for args, path, want in (((), "index.html", 401), (("-u", "alice:pw"), "index.html", 200),
                             ((), "open/o.html", 200), (("-u", "alice:pw"), "team/deep/x.html", 200),
                             (("-u", "bob:pw"), "team/deep/x.html", 403), ((), "team/deep/x.html", 401),
                             (("-u", "alice:pw"), "team/.access", 404), ((), ".access", 404)):
        st, hd, body = curl(base + "html/" + path, *args)
        check(st == want, ".access: %s %s answers %d (%d)" % (" ".join(args), path, want, st))
    stop(p, signal.SIGTERM)

    if shutil.which("chromium"):
        listed = browser(work, True)
        check("fetch:5" in listed, "Chromium: the listed origin reads the answer (" + listed.replace("\n", " ") + ")")
        check("jsonp:{\"success\":true,\"value\":9}" in listed and "hostile-refused" in listed and
              "hostile-ran" not in listed, "Chromium: JSONP loads, a hostile callback is refused")
        unlisted = browser(work, False)
        check("fetch-refused" in unlisted and "fetch:5" not in unlisted,
              "Chromium: an unlisted origin is refused (" + unlisted.replace("\n", " ") + ")")
        check("jsonp:{\"success\":true,\"value\":9}" in unlisted, "Chromium: JSONP loads from any origin")
    else:
        failures.append("chromium is not installed (scripts/setup-deps)")
finally:
    shutil.rmtree(work, ignore_errors=True)
sys.exit(1 if failures else 0)
