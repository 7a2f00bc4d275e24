"""The qvhttp example against the local peer: status, headers and body as printed, exit
status by outcome, both back ends.  check_qvhttp.py QVHTTP"""
import os
import subprocess
import sys

qvhttp = sys.argv[1]
peer = subprocess.Popen([sys.executable, os.path.join(os.path.dirname(__file__), "client_peer.py")],
                        stdout=subprocess.PIPE, text=True)
try:
    port = int(peer.stdout.readline())
    base = f"http://127.0.0.1:{port}"
    failures = []

    def run(args, rc, *expected):
        p = subprocess.run([qvhttp] + args, capture_output=True, text=True, timeout=20)
        if p.returncode != rc or not all(e in p.stdout for e in expected):
            failures.append(f"{args}: rc {p.returncode}\n{p.stdout}{p.stderr}")

    for backend in ("--winhttp", "--wininet"):
        run([backend, "-u", "user:secret", base + "/digest"], 0, "HTTP/1.1 200 OK\n", "\n\ndigest ok\n")
        run([backend, "-X", "PUT", "-H", "X-Test: hi", "-d", "a=1", base + "/echo"], 0,
            "method=PUT\n", "x-test=hi\n", "type=application/x-www-form-urlencoded\n", "body=a=1")
        run([backend, base + "/status?404"], 1, "404", "status 404")
    run(["-X", "BREW", base + "/"], 2)
    run([], 2)
    p = subprocess.run([qvhttp, "http://127.0.0.1:1/"], capture_output=True, text=True, timeout=20)
    if p.returncode != 2 or "12029" not in p.stderr:
        failures.append("connect failure: " + p.stderr)
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)
finally:
    peer.terminate()
    peer.wait()
