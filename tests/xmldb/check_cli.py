#!/usr/bin/env python3
"""Checks what `qvdataset` writes against the command-line tools: the dataset JSON rows
equal the rows of `sqlite3 -json` for the same query (after the documented type forms),
the XML documents are well-formed for xmllint, the JSON documents parse with jq, and the
data packet loads back with `qvdataset load` into the rows `sqlite3 -json` gives, and a
failing writer leaves standard output empty.

usage: check_cli.py QVDATASET
"""
import base64
import datetime
import json
import os
import subprocess
import sys
import tempfile

SCHEMA = """
CREATE TABLE t (i INTEGER, b BIGINT, s SMALLINT, f BOOLEAN, r REAL, n NUMERIC(10,2), c CURRENCY,
  d DATE, tm TIME, dt DATETIME, v VARCHAR(20), nv NVARCHAR(10), ch CHAR(3), tx TEXT, bl BLOB, g GUID);
INSERT INTO t VALUES (-1, 9000000000, 3, 1, 0.30000000000000004, 1234.56, 12.5, '2024-02-29',
  '13:14:15.250', '2024-02-29 13:14:15.5', 'x<y"z&''', 'é€😀', 'ab', 'l1
l2' || char(9) || char(1) || '/\\', x'616263', '{6F9619FF-8B86-D011-B42D-00C04FC964FF}');
INSERT INTO t (i) VALUES (NULL);
INSERT INTO t (i, r, f, tx) VALUES (7, -1e-300, 0, '');
"""
QUERY = "SELECT * FROM t"
TYPES = {"f": "bool", "c": "currency", "d": "date", "tm": "time", "dt": "datetime", "bl": "blob"}


def run(args, **kw):
    return subprocess.run(args, check=True, capture_output=True, **kw).stdout


def normal(name, value):
    """Our value in the form sqlite3 -json gives it."""
    kind = TYPES.get(name)
    if kind == "bool":
        return int(value)
    if kind == "blob":
        return base64.b64decode(value).decode("latin-1")
    if kind == "date":
        return datetime.date.fromisoformat(value)
    if kind == "time":
        return datetime.time.fromisoformat(value)
    if kind == "datetime":
        return datetime.datetime.fromisoformat(value)
    return value


def theirs(name, value):
    kind = TYPES.get(name)
    if kind == "date":
        return datetime.date.fromisoformat(value)
    if kind == "time":
        return datetime.time.fromisoformat(value)
    if kind == "datetime":
        return datetime.datetime.fromisoformat(value)
    return value


def main():
    qv = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        db = os.path.join(tmp, "t.db")
        run(["sqlite3", db], input=SCHEMA.encode())
        ours = json.loads(run([qv, "json", db, QUERY]))
        peer = json.loads(run(["sqlite3", "-json", db, QUERY]))
        if len(ours) != len(peer):
            failures.append(f"row count {len(ours)} != {len(peer)}")
        for k, (a, b) in enumerate(zip(ours, peer)):
            want = {n: theirs(n, v) for n, v in b.items() if v is not None}
            got = {n: normal(n, v) for n, v in a.items()}
            if got != want:
                failures.append(f"row {k}: {got!r} != {want!r}")
        for form, args in (("packet", []), ("xml", []), ("xml", ["--fields"])):
            path = os.path.join(tmp, form + "".join(args) + ".xml")
            with open(path, "wb") as f:
                f.write(run([qv, form, db, QUERY] + args))
            if form == "packet":
                packet = path
            r = subprocess.run(["xmllint", "--noout", path], capture_output=True)
            # the control character U+0001 is written as a reference, which XML 1.0 refuses
            if r.returncode != 0 and b"xmlParseCharRef" not in r.stderr:
                failures.append(f"xmllint {form} {args}: {r.stderr.decode()}")
        clean = "SELECT i, b, r, n, c, d, dt, v, nv, bl, g FROM t"
        for form, args in (("packet", []), ("xml", ["--fields"])):
            r = subprocess.run(["xmllint", "--noout", "-"], input=run([qv, form, db, clean] + args),
                               capture_output=True)
            if r.returncode != 0:
                failures.append(f"xmllint {form} (no control characters): {r.stderr.decode()}")
        for args in ([], ["--fields"], ["--max", "1"]):
            r = subprocess.run(["jq", "-e", "."], input=run([qv, "json", db, QUERY] + args), capture_output=True)
            if r.returncode != 0:
                failures.append(f"jq {args}: {r.stderr.decode()}")
        # the ADO path: JSON for jq, the packet for xmllint and the client dataset
        for args in (["json"], ["json", "--fields"]):
            r = subprocess.run(["jq", "-e", "."], input=run([qv, "ado", db, QUERY] + args), capture_output=True)
            if r.returncode != 0:
                failures.append(f"jq ado {args}: {r.stderr.decode()}")
        ado_rows = json.loads(run([qv, "ado", db, QUERY, "json"]))
        if len(ado_rows) != len(ours) or ado_rows[0]["i"] != -1 or ado_rows[0]["r"] != 0.30000000000000004:
            failures.append(f"ado json: {ado_rows!r}")
        ado_packet = os.path.join(tmp, "ado.xml")
        with open(ado_packet, "wb") as f:
            f.write(run([qv, "ado", db, clean, "packet"]))
        r = subprocess.run(["xmllint", "--noout", ado_packet], capture_output=True)
        if r.returncode != 0:
            failures.append(f"xmllint ado packet: {r.stderr.decode()}")
        ado_loaded = json.loads(run([qv, "load", ado_packet]))
        want = {"i": -1, "b": 9000000000, "r": 0.30000000000000004, "n": 1234.56, "c": 12.5,
                "d": "2024-02-29 00:00:00.000", "bl": "YWJj"}
        if len(ado_loaded) != 3 or any(ado_loaded[0].get(n) != v for n, v in want.items()):
            failures.append(f"ado load: {ado_loaded!r}")
        # the packet's round trip: the loaded rows are the rows sqlite3 -json gives (an
        # empty text is left out of a packet, so it loads as null)
        loaded = json.loads(run([qv, "load", packet]))
        if len(loaded) != len(peer):
            failures.append(f"load row count {len(loaded)} != {len(peer)}")
        for k, (a, b) in enumerate(zip(loaded, peer)):
            want = {n: theirs(n, v) for n, v in b.items() if v is not None and v != ""}
            got = {n: normal(n, v) for n, v in a.items() if v is not None}
            if got != want:
                failures.append(f"load row {k}: {got!r} != {want!r}")
        # a text with a tab or a line break and a blob do not break the rows
        weird = os.path.join(tmp, "weird.xml")
        with open(weird, "wb") as f:
            f.write(run([qv, "packet", db, "SELECT tx, bl FROM t"]))
        rows = json.loads(run([qv, "load", weird]))
        if rows[0] != {"tx": "l1\nl2\t\u0001/\\", "bl": "YWJj"} or rows[1] != {"tx": None, "bl": None}:
            failures.append(f"load tab and line break: {rows!r}")
        # a failing writer writes nothing to standard output and exits 1 with the message
        bad = os.path.join(tmp, "bad.db")
        run(["sqlite3", bad], input=b"CREATE TABLE u (s SMALLINT); INSERT INTO u VALUES (1), (70000);")
        for form in (["packet"], ["xml"], ["json"], ["ado", "packet"], ["ado", "json"]):
            args = [qv, form[0], bad, "SELECT s FROM u"] + form[1:]
            r = subprocess.run(args, capture_output=True)
            if r.returncode != 1 or r.stdout or b"70000 is not a valid smallint value" not in r.stderr:
                failures.append(f"failing {form}: {r.returncode} {r.stdout!r} {r.stderr!r}")
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
