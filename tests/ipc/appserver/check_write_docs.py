#!/usr/bin/env python3
"""qvappserver --write-docs DIR: writes DIR/api.xml (well formed, every demo module with its
documentation) and exits without serving."""
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET


def main():
    exe = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "docs", "nested")
        r = subprocess.run([exe, "--write-docs", out], capture_output=True, timeout=60)
        assert r.returncode == 0, r
        assert r.stdout == b"", r.stdout  # no base URL: it did not serve
        path = os.path.join(out, "api.xml")
        subprocess.run(["xmllint", "--noout", path], check=True)
        ns = {"a": "urn:qvappserver"}
        root = ET.parse(path).getroot()
        assert root.tag.endswith("API"), root.tag
        uri = root.tag[1:].split("}")[0] if root.tag.startswith("{") else ""
        ns = {"a": uri} if uri else {}
        p = "a:" if uri else ""
        modules = {m.get("name"): m for m in root.findall(f"{p}modules/{p}module", ns)}
        for name in ("AppServer", "Calc", "Shop"):
            assert name in modules, (name, list(modules))
        calc = modules["Calc"]
        assert calc.find(f"{p}description", ns).text.startswith("Arithmetic"), calc.find(f"{p}description", ns).text
        methods = {m.get("name"): m for m in calc.findall(f"{p}methods/{p}method", ns)}
        assert methods["Add"].find(f"{p}summary", ns).text == "Adds two integers."
        args = {a.get("name"): a.find(f"{p}description", ns).text
                for a in methods["Add"].findall(f"{p}parameters/{p}parameter", ns)}
        assert args == {"A": "The first addend", "B": "The second addend"}, args
        events = [e.get("name") for e in calc.findall(f"{p}events/{p}event", ns)]
        assert events == ["Changed"], events
        shop = {m.get("name") for m in modules["Shop"].findall(f"{p}methods/{p}method", ns)}
        assert shop == {"GetItem", "GetItems", "CreateItem", "UpdateItem", "DeleteItem"}, shop
        types = {t.get("name") for t in root.findall(f"{p}types/{p}type", ns)}
        assert "uQvDemo.TQvDemoItem" in types, types
        # a second run over the same folder replaces the file
        r = subprocess.run([exe, "--write-docs", out], capture_output=True, timeout=60)
        assert r.returncode == 0, r
        # a missing folder argument is a usage error
        r = subprocess.run([exe, "--write-docs"], capture_output=True, timeout=60)
        assert r.returncode == 2, r
    print("ok")


if __name__ == "__main__":
    main()
