#!/usr/bin/python3
"""qvappserver --write-docs DIR --base-url URL: the Swagger resource listing and one API
declaration per module, accepted by npm swagger-tools and python3 swagger_spec_validator.
    check_write_swagger.py QVAPPSERVER NODE_DIR"""
import json
import os
import subprocess
import sys
import tempfile

from swagger_spec_validator import validator12

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    exe, node_dir = sys.argv[1], sys.argv[2]
    subprocess.run([os.path.join(HERE, "node", "install.sh"), node_dir], check=True)
    env = dict(os.environ, NODE_PATH=os.path.join(node_dir, "node_modules"))
    with tempfile.TemporaryDirectory() as tmp:
        r = subprocess.run([exe, "--write-docs", tmp, "--base-url", "http://127.0.0.1:8080/app"],
                           capture_output=True, timeout=60)
        assert r.returncode == 0, r
        sw = os.path.join(tmp, "swagger")
        with open(os.path.join(sw, "api-docs.json"), encoding="utf-8") as f:
            listing = json.load(f)
        validator12.validate_resource_listing(listing)
        assert listing["basePath"] == "http://127.0.0.1:8080/app/swagger", listing["basePath"]
        modules = [a["path"][1:] for a in listing["apis"]]
        for m in ("AppServer", "Calc", "Shop"):
            assert m in modules, modules
        files = []
        for m in modules:
            path = os.path.join(sw, m + ".json")
            with open(path, encoding="utf-8") as f:
                decl = json.load(f)
            validator12.validate_api_declaration(decl)
            assert decl["resourcePath"] == "/" + m, decl["resourcePath"]
            assert decl["basePath"] == "http://127.0.0.1:8080/app/json/" + m, decl["basePath"]
            files.append(path)
        subprocess.run(["node", os.path.join(HERE, "node", "validate-swagger.js"),
                        os.path.join(sw, "api-docs.json")] + files, check=True, env=env)
        with open(os.path.join(sw, "Calc.json"), encoding="utf-8") as f:
            calc = json.load(f)
        add = [a for a in calc["apis"] if a["path"] == "/Add"][0]["operations"]
        assert [o["method"] for o in add] == ["GET", "POST"], add
        assert [p["name"] for p in add[0]["parameters"]] == ["a", "b"], add[0]
    print("qvappserver swagger documents ok")


if __name__ == "__main__":
    main()
