#!/usr/bin/env python3
# A stand-in for the browser on the DevTools pipe (commands on descriptor 3, answers on
# descriptor 4, each message ended by a NUL byte) that mixes malformed messages into
# its answers. QV_STANDIN_MODE picks the behaviour:
#   bad-start  the first command gets a malformed message, then an error answer
#   bad-each   a normal page session; every later answer comes after a malformed
#              message, and an event of the session follows each answer
# QV_STANDIN_INFO names a file that receives the process id and the profile folder.
import json
import os
import sys

mode = os.environ.get("QV_STANDIN_MODE", "bad-each")
info = os.environ.get("QV_STANDIN_INFO")
if info:
    profile = next((a.split("=", 1)[1] for a in sys.argv if a.startswith("--user-data-dir=")), "")
    with open(info, "w") as f:
        f.write(f"{os.getpid()}\n{profile}\n")

cmds = os.fdopen(3, "rb", buffering=0)
out = os.fdopen(4, "wb", buffering=0)


def send(text):
    out.write(text.encode() + b"\0")


buf = b""
first = True
while True:
    chunk = cmds.read(65536)
    if not chunk:
        break
    buf += chunk
    while b"\0" in buf:
        raw, buf = buf.split(b"\0", 1)
        msg = json.loads(raw)
        mid, method = msg["id"], msg["method"]
        if method == "Browser.close":
            sys.exit(0)
        if mode == "bad-start":
            if first:
                send('{"id":%d,"result":{"targetId":' % mid)
                send(json.dumps({"id": mid, "error": {"message": "refused"}}))
            first = False
            continue
        if method == "Target.createTarget":
            send(json.dumps({"id": mid, "result": {"targetId": "T1"}}))
        elif method == "Target.attachToTarget":
            send(json.dumps({"id": mid, "result": {"sessionId": "S1"}}))
        elif method == "Page.enable":
            send(json.dumps({"id": mid, "result": {}}))
        else:
            send("{\"id\":%d,\"result\":[1,2" % mid)
            send(json.dumps({"id": mid, "result": {"echo": method}}))
            send(json.dumps({"method": "Page.loadEventFired", "params": {"of": method}, "sessionId": "S1"}))
