#!/usr/bin/python3
"""Headless Chromium loads a page that qvappserver --root serves, with the Calc proxy that
--write-docs wrote as /html/js/Calc.js and a minimal page library: it calls Add (5),
subscribes to "Changed" and receives the event after a Trigger from another connection.
    check_js_proxy_browser.py QVAPPSERVER"""
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    exe = sys.argv[1]
    if not shutil.which("chromium"):
        sys.exit("chromium is not installed (scripts/setup-deps)")
    with tempfile.TemporaryDirectory() as work:
        root = os.path.join(work, "root")
        r = subprocess.run([exe, "--write-docs", root], capture_output=True, timeout=60)
        assert r.returncode == 0, r
        for f in ("page-lib.js", "proxy.html"):
            shutil.copy(os.path.join(HERE, "page", f), root)
        p = subprocess.Popen([exe, "--root", root, "--user", "alice:pw"], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True)
        stop = threading.Event()
        try:
            base = p.stdout.readline().strip()
            assert base.startswith("http://127.0.0.1:"), base

            # another connection triggers until the page is done
            def trigger():
                while not stop.wait(0.3):
                    try:
                        urllib.request.urlopen(base + "json/Calc/Trigger?Text=hi", timeout=5).read()
                    except OSError:
                        pass
            threading.Thread(target=trigger, daemon=True).start()
            b = subprocess.run(["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                "--user-data-dir=" + os.path.join(work, "profile"), "--virtual-time-budget=20000",
                                "--dump-dom", base + "html/proxy.html"],
                               capture_output=True, text=True, timeout=90)
            out = b.stdout
            text = out[out.find('<pre id="out">') + 14:out.find("</pre>")]
            assert text == "add:5 subscribed changed:hi end", (text, b.stderr[-2000:])
        finally:
            stop.set()
            p.terminate()
            p.wait(timeout=10)
    print("Chromium: the Calc proxy calls Add and receives Changed")


if __name__ == "__main__":
    main()
