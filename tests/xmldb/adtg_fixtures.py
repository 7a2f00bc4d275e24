#!/usr/bin/env python3
"""Writes TableGram fixtures for the ADO stream reader from table descriptions, with code of
its own (it does not call the C++ writer), and what the reader must find in them.

usage: adtg_fixtures.py OUTDIR

For each case NAME it writes NAME.adtg (the saved recordset), NAME.sql (the SQLite schema of
the table whose fields the reader binds the columns to; its query is SELECT * FROM t) and
NAME.txt: a first line "# recno=0|1 unicode=0|1 required=0|1" with the reader's options
(row-number column, aoUnicode, aoRequired), then the lines the reader's dump writer must
print: one per column description, one per row.
"""
import base64
import datetime
import os
import struct
import sys

MARKER = b"\x00\x80\x01\x00"


class Col:
    def __init__(self, name, ftype, length=0, width=0, scale=0, sub=0, sql=None, extra=()):
        self.name, self.ftype, self.length, self.width, self.scale, self.sub = name, ftype, length, width, scale, sub
        self.sql = sql          # the SQLite column of the bound field; None: no field
        self.extra = extra      # further descriptor words before the end marker
        self.nullable = bool(sub & 0x40)


# ---------------------------------------------------------------------------
# Encoding
# ---------------------------------------------------------------------------
def wide(text):
    return text.encode("utf-16-le")


def encode_value(c, v):
    t, s = c.ftype, c.sub
    if t == 2:
        return struct.pack("<h", v)
    if t == 3:
        return struct.pack("<i", v)
    if t == 4:
        return struct.pack("<f", v)
    if t in (5, 7):
        return struct.pack("<d", v)
    if t == 6:
        return struct.pack("<q", v)          # ten-thousandths
    if t == 11:
        return struct.pack("<H", v)
    if t == 17:
        return struct.pack("B", v)
    if t in (20, 25):
        return struct.pack("<q", v)
    if t == 72:
        return v.bytes_le
    if t == 128:
        return struct.pack("<i", len(v)) + v
    if t == 129:
        if c.kind == "fixed":
            return v.ljust(c.length, b" ")[: c.length]
        if c.kind == "var":
            return struct.pack("B", len(v)) + v
        return struct.pack("<i", len(v)) + v
    if t == 130:
        w = wide(v)
        if c.kind == "short":
            return struct.pack("B", len(w)) + w
        if c.kind == "fixed":
            return w.ljust(2 * c.length, b"\x00")[: 2 * c.length]
        return struct.pack("<i", len(w)) + w
    if t == 131:
        scale, sign, mag = v
        return struct.pack("BBB", 38, scale, sign) + mag.to_bytes(16, "little")
    if t == 135:
        y, mo, d, h, mi, se, frac = v
        return struct.pack("<6HI", y, mo, d, h, mi, se, frac)
    raise ValueError(t)


def descriptor(idx, c, last):
    words = [c.ftype, c.length, 0, c.width, 0, c.scale, 0, c.sub, 0, 0]
    b = MARKER + struct.pack("<hH", idx, len(c.name)) + wide(c.name)
    b += struct.pack("<10h", *[w if w < 32768 else w - 65536 for w in words])
    b += b"".join(struct.pack("<H", w) for w in c.extra)
    b += b"\x00\x00" if c.hidden_end else b"\xff\xff"
    b += b"\x07" if last else b"\x06\x2a"   # flag byte; then one token byte before the next
    return b


def stream(cols, rows, prefix=b""):
    out = b"\x01\x02HDR" + prefix
    for i, c in enumerate(cols):
        out += descriptor(c.idx, c, i == len(cols) - 1)
    bits = [c for c in cols if c.bit is not None]
    nbytes = (len(bits) + 7) // 8
    for r, row in enumerate(rows):
        bitmap = bytearray(nbytes)
        for c in bits:
            if row.get(c.name) is not None:
                bitmap[c.bit // 8] |= 0x80 >> (c.bit % 8)
        out += bytes(bitmap)
        for c in cols:
            v = row.get(c.name)
            if v is None:
                if c.bit is None:
                    raise ValueError("a column without a bit needs a value: " + c.name)
                continue
            out += encode_value(c, v)
        out += b"\x0f" if r == len(rows) - 1 else b"\x03"
    if not rows:
        out += b"\x0f"
    return out


# ---------------------------------------------------------------------------
# What the reader must report
# ---------------------------------------------------------------------------
def xml_units(units, unicode_opt):
    out = []
    for u in units:
        if u < 32:
            out.append("&#%d;" % u)
        elif u == 34:
            out.append("&quot;")
        elif u == 38:
            out.append("&amp;")
        elif u == 39:
            out.append("&apos;")
        elif u == 60:
            out.append("&lt;")
        elif u == 62:
            out.append("&gt;")
        elif u < 127:
            out.append(chr(u))
        elif unicode_opt:
            out.append(chr(u))
        else:
            out.append("&#%d;" % u)
    return "".join(out)


def code_points(text):
    return [ord(ch) for ch in text]


def compact(dt):
    s = "%04d%02d%02d" % (dt.year, dt.month, dt.day)
    t = "T%02d:%02d:%02d%03d" % (dt.hour, dt.minute, dt.second, dt.microsecond // 1000)
    return s if t == "T00:00:00000" else s + t


def text_of(c, v, opts):
    t = c.ftype
    if t in (2, 3, 17, 20, 25):
        return str(v)
    if t == 11:
        return "TRUE" if v else "FALSE"
    if t == 4:
        return repr(struct.unpack("<f", struct.pack("<f", v))[0])
    if t == 5:
        return repr(v)
    if t == 6:
        sign = "-" if v < 0 else ""
        return "%s%d.%04d" % (sign, abs(v) // 10000, abs(v) % 10000)
    if t == 7:
        ms = round(v * 86400000)
        return compact(datetime.datetime(1899, 12, 30) + datetime.timedelta(milliseconds=ms))
    if t == 135:
        y, mo, d, h, mi, se, frac = v
        return compact(datetime.datetime(y, mo, d, h, mi, se, (frac // 1000000) * 1000))
    if t == 72:
        return "{" + str(v).upper() + "}"
    if t == 128:
        return base64.b64encode(v).decode()
    if t == 129:
        raw = v.ljust(c.length, b" ")[: c.length] if c.kind == "fixed" else v
        return xml_units(list(raw), False) if raw else "EMPTY"
    if t == 130:
        if c.kind == "fixed":
            v = (v + "\0" * c.length)[: c.length]
        return xml_units(code_points(v), opts["unicode"]) if v else "EMPTY"
    if t == 131:
        scale, sign, mag = v
        digits = str(mag).rjust(scale + 1, "0")
        if scale:
            digits = digits[:-scale] + "." + digits[-scale:]
        return ("-" if sign != 1 else "") + digits
    raise ValueError(t)


def cds_of(c, opts):
    t, s = c.ftype, c.sub
    uni = "string" if opts["unicode"] else "string.uni"
    table = {2: ("i2", ""), 3: ("i4", "Autoinc" if s == 16 else ""), 4: ("r8", ""), 5: ("r8", ""),
             6: ("fixed", ""), 7: ("dateTime", ""), 11: ("boolean", ""), 17: ("i2", ""), 20: ("i8", ""),
             25: ("i8", ""), 72: ("string", ""), 128: ("bin.hex", ""), 131: ("fixed", ""), 135: ("dateTime", "")}
    if t in table:
        return table[t]
    if t == 129:
        if c.kind == "memo":
            return ("bin.hex", "Text")
        return ("string", "FixedChar" if c.kind == "fixed" else "")
    if t == 130:
        return ("bin.hex", "") if s in (202, 232, 234) else (uni, "")
    raise ValueError(t)


def expected(cols, rows, schema_cols, opts):
    n = len(schema_cols)
    lines = []
    nbits = 0
    for c in cols:
        hidden = c.idx > n and n > 0
        field = schema_cols[c.idx - 1] if 1 <= c.idx <= n else None
        req0 = not (c.sub & 0x40)
        if req0 or hidden:
            bit = "0/0"
            req = req0 and not opts["required"] and (field is None or "NOT NULL" in field[1])
            c.bit = None
        else:
            bit = "%d/%d" % (nbits // 8, 1 << (7 - nbits % 8))
            c.bit = nbits
            nbits += 1
            req = False
        cds, sub = cds_of(c, opts)
        lines.append("column %d %s type=%d length=%d width=%d scale=%d subtype=%d cds=%s sub=%s hidden=%d "
                     "required=%d bit=%s field=%s" % (c.idx, c.name, c.ftype, c.length, c.width, c.scale, c.sub,
                                                      cds, sub, int(hidden), int(req), bit,
                                                      field[0] if field else "-"))
    if opts["recno"]:
        k = len(cols) + 1
        lines.append("column %d RecNo type=3 length=4 width=10 scale=255 subtype=120 cds=i4 sub= hidden=1 "
                     "required=0 bit=0/0 field=-" % k)
    for r, row in enumerate(rows, 1):
        parts = []
        for c in cols:
            v = row.get(c.name)
            parts.append(c.name + "=" + ("NULL" if v is None else text_of(c, v, opts)))
        if opts["recno"]:
            parts.append("RecNo=%d" % r)
        lines.append("row %d: %s" % (r, " ".join(parts)))
    return lines


# ---------------------------------------------------------------------------
# Cases
# ---------------------------------------------------------------------------
def col(name, ftype, kind=None, **kw):
    c = Col(name, ftype, **kw)
    c.kind = kind
    c.hidden_end = False
    return c


def case_types():
    cols = [
        col("id", 3, sub=16, width=10, sql="INTEGER PRIMARY KEY AUTOINCREMENT"),
        col("sm", 2, sub=0x60, width=5, sql="SMALLINT"),
        col("ti", 17, sub=0x60, sql="SMALLINT"),
        col("sg", 4, sub=0x60, sql="REAL"),
        col("db", 5, sub=0x60, width=15, sql="DOUBLE"),
        col("cu", 6, sub=0x60, width=19, sql="MONEY"),
        col("dd", 7, sub=0x60, sql="DATE"),
        col("bo", 11, sub=0x60, sql="BOOLEAN"),
        col("bi", 20, sub=0x60, sql="BIGINT"),
        col("gu", 72, sub=0x60, sql="GUID"),
        col("bl", 128, sub=232, sql="BLOB"),
        col("fc", 129, "fixed", length=5, sub=0x60, sql="CHAR(5)"),
        col("vc", 129, "var", length=20, sub=0x60, sql="VARCHAR(20)"),
        col("lc", 129, "long", length=300, sub=0x60, sql="VARCHAR(300)"),
        col("mo", 129, "memo", length=0, sub=0x60, sql="TEXT"),
        col("ws", 130, "short", length=100, sub=104, sql="NVARCHAR(100)"),
        col("wl", 130, "long", length=300, sub=104, sql="NVARCHAR(300)"),
        col("wf", 130, "fixed", length=4, sub=120, sql="NCHAR(4)"),
        col("wt", 130, "long", length=255, sub=106, sql="TEXT"),
        col("wm", 130, "long", length=0, sub=96, sql="TEXT"),
        col("wb", 130, "long", length=0, sub=232, sql="TEXT"),
        col("nu", 131, sub=0x60, width=38, scale=2, sql="NUMERIC(38,2)"),
        col("ts", 135, sub=0x60, width=19, scale=3, sql="TIMESTAMP"),
    ]
    import uuid
    g = uuid.UUID("6f9619ff-8b86-d011-b42d-00c04fc964ff")
    rows = [
        dict(id=1, sm=-7, ti=200, sg=1.5, db=0.1, cu=12345678, dd=45322.75, bo=65535, bi=-9000000000, gu=g,
             bl=b"abc", fc=b"ab", vc=b'a"&<>\'=#%', lc=b"x" * 280, mo=b"l1\nl2\t\x00\xe9", ws="caf\u00e9 \U0001F600",
             wl="y" * 260, wf="ab", wt="t\u20ac", wm="", wb="bin", nu=(2, 0, 12345), ts=(2024, 1, 31, 10, 20, 30, 5000000)),
        dict(id=2, sm=0, ti=0, sg=-0.25, db=1e300, cu=-1, dd=45322.0, bo=0, bi=0, gu=g, bl=b"a", fc=b"abcdefg"[:5],
             vc=b"", lc=b"", mo=b"", ws="", wl="z", wf="wxyz", wt="", wm="m", wb="", nu=(0, 1, 7),
             ts=(2024, 1, 31, 0, 0, 0, 0)),
        dict(id=3, bl=b"ab", nu=(3, 1, 0), ts=(2024, 1, 31, 10, 20, 30, 123000000),
             ),
        dict(id=4, nu=(0, 1, (1 << 128) - 1)),
    ]
    return cols, rows, dict(recno=0, unicode=0, required=0), b""


def case_bitmap():
    cols = [col("k", 3, sub=0x20, sql="INTEGER NOT NULL")]
    cols += [col("n%d" % i, 3, sub=0x60, sql="INTEGER") for i in range(1, 10)]
    rows = [{"k": 1, **{"n%d" % i: i for i in range(1, 10)}},
            {"k": 2, "n9": 9},
            {"k": 3, "n1": 1, "n8": 8},
            {"k": 4}]
    return cols, rows, dict(recno=1, unicode=0, required=0), MARKER + b"\x02\x00junk"


def case_hidden():
    cols = [col("a", 3, sub=0x20, sql="INTEGER NOT NULL"), col("B", 2, sub=0x60, sql="SMALLINT"),
            col("hid", 3, sub=0x60, extra=(5, 9, 0x1234))]
    cols[2].hidden_end = True
    cols[0].extra = (1, 2, 3)
    rows = [dict(a=1, B=2, hid=3), dict(a=4, hid=6)]
    return cols, rows, dict(recno=0, unicode=1, required=1), b""


def case_empty():
    cols = [col("ws", 130, "short", length=10, sub=104, sql="NVARCHAR(10)"),
            col("v", 3, sub=0x20, sql="INTEGER")]
    return cols, [], dict(recno=0, unicode=1, required=0), b""


def case_unicode():
    cols = [col("ws", 130, "short", length=10, sub=8, sql="NVARCHAR(10) NOT NULL"),
            col("nb", 129, "var", length=10, sub=0x60, sql="VARCHAR(10)")]
    rows = [dict(ws="\u00e9\"\u20ac", nb=b"\xe9")]
    return cols, rows, dict(recno=0, unicode=1, required=0), b""


CASES = {"types": case_types, "bitmap": case_bitmap, "hidden": case_hidden, "empty": case_empty,
         "unicode": case_unicode}


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, make in CASES.items():
        cols, rows, opts, prefix = make()
        for i, c in enumerate(cols, 1):
            c.idx = i
        schema_cols = [(c.name, c.sql) for c in cols if c.sql is not None]
        lines = expected(cols, rows, schema_cols, opts)   # also assigns the bitmap bits
        data = stream(cols, rows, prefix)
        with open(os.path.join(out, name + ".adtg"), "wb") as f:
            f.write(data)
        with open(os.path.join(out, name + ".sql"), "w") as f:
            f.write("CREATE TABLE t (%s);\n" % ", ".join("%s %s" % sc for sc in schema_cols))
        with open(os.path.join(out, name + ".txt"), "w", encoding="utf-8") as f:
            f.write("# recno=%d unicode=%d required=%d\n" % (opts["recno"], opts["unicode"], opts["required"]))
            f.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
