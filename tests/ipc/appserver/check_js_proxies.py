#!/usr/bin/python3
"""qvappserver --write-docs ROOT writes ROOT/js/<Module>.js: every proxy passes
`node --check`; qvappserver --root ROOT serves them as /html/js/<Module>.js, and the Calc
proxy, run in node with a minimal page library, calls the running server.
    check_js_proxies.py QVAPPSERVER"""
import json
import os
import subprocess
import sys
import tempfile
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    exe = sys.argv[1]
    with tempfile.TemporaryDirectory() as root:
        r = subprocess.run([exe, "--write-docs", root], capture_output=True, timeout=60)
        assert r.returncode == 0, r
        js = os.path.join(root, "js")
        names = sorted(f[:-3] for f in os.listdir(js) if f.endswith(".js"))
        for n in ("AppServer", "Calc", "Shop"):
            assert n in names, names
        for n in names:
            subprocess.run(["node", "--check", os.path.join(js, n + ".js")], check=True)
        with open(os.path.join(js, "Calc.js"), "rb") as f:
            calc = f.read()
        assert calc.startswith(b"/*!\r\n * JavaScript Library v2.0.0\r\n */\r\n"), calc[:60]
        assert b'"changed": {"type":"server", "name":"Changed"}' in calc, calc
        assert b'"arguments": {  "sessionHeader": _sessionManager.sessionHeader }' in calc, calc

        p = subprocess.Popen([exe, "--root", root], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            base = p.stdout.readline().strip()
            assert base.startswith("http://127.0.0.1:"), base
            for n in names:
                with urllib.request.urlopen(f"{base}html/js/{n}.js", timeout=10) as resp:
                    with open(os.path.join(js, n + ".js"), "rb") as f:
                        assert resp.read() == f.read(), n
            calls = os.path.join(root, "calls.json")
            with open(calls, "w") as f:
                json.dump([{"fn": "add", "args": [2, 3]},
                           {"fn": "concat", "args": ["a\"b", "</script>"]},
                           {"fn": "divide", "args": [7, 2]},
                           {"fn": "fail", "args": ["broken"]}], f)
            out = subprocess.run(["node", os.path.join(HERE, "node", "run-proxy.js"), base, "Calc", calls],
                                 capture_output=True, text=True, timeout=60)
            assert out.returncode == 0, out
            lines = [json.loads(line) for line in out.stdout.splitlines()]
            head = lines[0]
            assert head["name"] == "Calc" and head["active"] is True, head
            assert head["events"] == ["changed"], head
            for fn in ("add", "concat", "echo", "divide", "fail", "whoami", "trigger", "picture", "changed"):
                assert fn in head["functions"], (fn, head)
            assert lines[1] == {"ok": 5}, lines[1]
            assert lines[2] == {"ok": "a\"b</script>"}, lines[2]
            assert lines[3] == {"ok": {"divideResult": 3.5, "remainder": 1}}, lines[3]
            assert lines[4]["error"][1] == "broken", lines[4]
        finally:
            p.terminate()
            p.wait(timeout=10)
    print("qvappserver JavaScript proxies ok")


if __name__ == "__main__":
    main()
