#!/usr/bin/python3
"""Swagger 1.2 documents of the fixture modules (written by TestuQvAppServerSwagger):
python3 swagger_spec_validator's 1.2 validator accepts each, and the cases that matter
read back as they should.
    check_swagger_docs.py DIR"""
import json
import os
import sys

from swagger_spec_validator import validator12


def load(d, name):
    with open(os.path.join(d, name), encoding="utf-8") as f:
        return json.load(f)


def ops(decl, path):
    for api in decl["apis"]:
        if api["path"] == path:
            return api["operations"]
    raise AssertionError(f"no path {path}: {[a['path'] for a in decl['apis']]}")


def params(op):
    return {p["name"]: p for p in op["parameters"]}


def main():
    d = sys.argv[1]
    listing = load(d, "api-docs.json")
    validator12.validate_resource_listing(listing)
    validator12.validate_resource_listing(load(d, "jsonp-docs.json"))
    decls = {}
    for f in sorted(os.listdir(d)):
        if f.endswith(".json") and not f.endswith("-docs.json"):
            decls[f] = load(d, f)
            validator12.validate_api_declaration(decls[f])

    # the listing: permitted modules only, info without the non-address contact
    paths = [a["path"] for a in listing["apis"]]
    assert "/SwFixture" in paths and "/SwRest" in paths and "/Calc" in paths, paths
    assert "/SwHidden" not in paths, paths
    assert listing["basePath"] == "http://127.0.0.1:1/swagger", listing["basePath"]
    assert listing["authorizations"] == {"basicAuth": {"type": "basicAuth"}}, listing["authorizations"]
    assert listing["info"] == {"title": "Fixture server", "description": ""}, listing["info"]

    fx = decls["SwFixture.json"]
    assert fx["resourcePath"] == "/SwFixture", fx["resourcePath"]
    assert fx["basePath"] == "http://127.0.0.1:1/json/SwFixture", fx["basePath"]
    apis = [a["path"] for a in fx["apis"]]
    # published members only: no unattributed method, no event; the property as a read
    assert "/Hidden" not in apis and "/Changed" not in apis and "Changed" not in apis, apis
    assert "/Level" in apis, apis
    models = fx["models"]

    # JSON: GET and POST; query parameters camel case, the POST body one model
    numbers = ops(fx, "/Numbers")
    assert [o["method"] for o in numbers] == ["GET", "POST"], numbers
    get = numbers[0]
    assert get["summary"] == "Adds numbers.<br/>Second line.", get["summary"]
    assert get["notes"] == "Return Value: The sum", get["notes"]
    q = params(get)
    assert list(q) == ["count", "big", "factor", "flag", "name"], list(q)
    assert q["count"]["required"] is False and q["count"]["defaultValue"] == 10, q["count"]
    assert q["flag"]["required"] is False and q["flag"]["defaultValue"] is True, q["flag"]
    assert q["name"]["defaultValue"] == "abc", q["name"]
    assert q["big"]["required"] is True and q["big"]["format"] == "int64", q["big"]
    assert q["factor"]["type"] == "number", q["factor"]
    assert get["responseMessages"] == [{"code": 404, "message": "Not there"}], get["responseMessages"]
    body = params(numbers[1])["NumbersParams"]
    assert body["paramType"] == "body" and body["type"] == "NumbersParams" and body["required"] is True, body
    np = models["NumbersParams"]
    assert list(np["properties"]) == ["Count", "Big", "Factor", "Flag", "Name"], np
    assert np["required"] == ["Big", "Factor"], np["required"]
    assert numbers[1]["consumes"] == ["application/json", "application/xml"], numbers[1]

    # enumeration and set models
    colors = ops(fx, "/Colors")[0]
    assert colors["type"] == "SetOfTSwColor", colors
    assert params(colors)["first"]["type"] == "TSwColor", params(colors)
    en = models["TSwColor"]["properties"]
    assert en["asString"]["enum"] == ["swRed", "swGreen", "swBlue"], en
    assert en["asInt"]["enum"] == ["0", "1", "2"], en
    st = models["SetOfTSwColor"]["properties"]["asInt"]
    assert st["minimum"] == "0" and st["maximum"] == "7", st

    # a record, arrays, two classes naming each other
    assert ops(fx, "/Point")[0]["type"] == "TSwPoint", ops(fx, "/Point")[0]
    assert models["TSwPoint"]["required"] == ["x", "y", "label"], models["TSwPoint"]
    pts = ops(fx, "/Points")[0]
    assert pts["type"] == "array" and pts["items"] == {"$ref": "TSwPoint"}, pts
    assert params(pts)["indexes"]["items"]["format"] == "int64", params(pts)
    assert models["TSwPartA"]["properties"]["other"] == {"$ref": "TSwPartB"}, models["TSwPartA"]
    assert models["TSwPartB"]["properties"]["other"] == {"$ref": "TSwPartA"}, models["TSwPartB"]

    # one out parameter: the nickname's model; a var parameter is input and output
    div = ops(fx, "/Divide")[0]
    assert div["type"] == "Divide" and list(params(div)) == ["a"], div
    assert models["Divide"]["properties"] == {"rest": {"type": "number", "format": "double"}}, models["Divide"]
    assert models["Divide"]["required"] == ["rest"], models["Divide"]
    swap = ops(fx, "/Swap")[0]
    assert swap["type"] == "Swap" and list(params(swap)) == ["x"], swap
    assert list(models["Swap"]["properties"]) == ["result", "x"], models["Swap"]

    # a stream parameter: one POST with the stream as body
    up = ops(fx, "/Upload")
    assert [o["method"] for o in up] == ["POST"], up
    assert params(up[0])["data"]["paramType"] == "body", up
    assert up[0]["consumes"] == ["application/octet-stream", "text/plain"], up

    # authenticated: operation authorization and the session parameter
    sec = ops(fx, "/Secure")[0]
    assert sec["authorizations"] == {"basicAuth": []}, sec
    sh = params(sec)["sessionHeader"]
    assert sh["paramType"] == "query" and sh["required"] is False, sh
    assert sh["type"] in models, (sh, list(models))
    wh = ops(fx, "/WithHeader")
    hp = params(wh[0])["header"]
    assert hp["required"] is False, hp
    assert hp["description"] == "Only necessary when not using Transport Level Authentication.", hp
    assert "sessionHeader" not in params(wh[0]), wh[0]
    assert list(decls["SwFixture.json"]["models"]["WithHeaderParams"]["properties"]) == ["A"], models["WithHeaderParams"]
    assert ops(fx, "/Level")[0]["type"] == "integer", ops(fx, "/Level")

    # JSONP: a callback first, one operation, none with a stream parameter
    jp = decls["SwFixture.jsonp.json"]
    jn = ops(jp, "/Numbers")
    assert [o["method"] for o in jn] == ["GET"] and jn[0]["produces"] == ["application/javascript"], jn
    assert list(params(jn[0]))[0] == "callback", params(jn[0])
    assert ops(jp, "/Upload") == [], ops(jp, "/Upload")
    assert params(ops(jp, "/Secure")[0])["sessionHeader"]["required"] is True

    # REST: the verb from the name's prefix, the path without it
    rs = decls["SwRest.json"]
    got = {a["path"]: [(o["method"], o["nickname"]) for o in a["operations"]] for a in rs["apis"]}
    assert got == {
        "/Customer": [("GET", "GetCustomer")],
        "/Getter": [("GET", "Getter")],
        "/Order": [("PUT", "CreateOrder")],
        "/Invoice": [("POST", "UpdateInvoice")],
        "/Thing": [("DELETE", "DeleteThing")],
        "/Note": [("PATCH", "PartialUpdateNote")],
        "/": [("GET", "Get")],
        "/Store": [("POST", "Store")],
    }, got
    note = ops(rs, "/Note")[0]
    assert params(note)["X-Session-Id"]["paramType"] == "header", note
    print("swagger documents ok")


if __name__ == "__main__":
    main()
