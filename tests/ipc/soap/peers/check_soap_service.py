#!/usr/bin/python3
"""qvappserver's SOAP face against real peers on 127.0.0.1:
- zeep in strict mode (python3-zeep) loads /soap/Calc?WSDL and calls Add, Concat, Echo,
  Divide and Fail through the SOAP 1.1 and the SOAP 1.2 binding;
- the npm soap package's client does the same calls (both versions);
- xmllint and python3-xmlschema validate zeep's request and answer bodies against the
  schema the description serves;
- the error answers of the entry (verb, content type, query, unknown module, DTD);
- with --user, the description and Whoami need credentials (zeep's HTTP Basic), Add does
  not.
  check_soap_service.py QVAPPSERVER NODE_MODULES_DIR
"""
import json
import os
import subprocess
import sys
import tempfile
import urllib.error
import urllib.request

from lxml import etree
from requests import Session
from requests.auth import HTTPBasicAuth
from zeep import Client, Settings
from zeep.exceptions import Fault, TransportError
from zeep.helpers import serialize_object
from zeep.plugins import HistoryPlugin
from zeep.transports import Transport

BIN, MODULES = sys.argv[1], sys.argv[2]
HERE = os.path.dirname(os.path.abspath(__file__))
S11 = "http://schemas.xmlsoap.org/soap/envelope/"
S12 = "http://www.w3.org/2003/05/soap-envelope"
failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what)
    if not cond:
        failures.append(what)


def start(work, args):
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "cfg"))
    p = subprocess.Popen([BIN] + args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True)
    return p, p.stdout.readline().strip()


def post(url, body, content_type="text/xml; charset=utf-8", action='"Calc/Add"', method="POST", auth=None):
    headers = {"Content-Type": content_type}
    if action is not None:
        headers["SOAPAction"] = action
    if auth:
        import base64
        headers["Authorization"] = "Basic " + base64.b64encode(auth.encode()).decode()
    req = urllib.request.Request(url, data=body.encode() if body is not None else None, headers=headers, method=method)
    try:
        with urllib.request.urlopen(req, timeout=10) as r:
            return r.status, r.headers.get("Content-Type", ""), r.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.headers.get("Content-Type", ""), e.read().decode()


def envelope(ns, inner):
    return '<soap:Envelope xmlns:soap="%s"><soap:Body>%s</soap:Body></soap:Envelope>' % (ns, inner)


def served_schema(wsdl_text, folder):
    root = etree.fromstring(wsdl_text.encode())
    schema = root.find("{http://schemas.xmlsoap.org/wsdl/}types/{http://www.w3.org/2001/XMLSchema}schema")
    path = os.path.join(folder, "calc.xsd")
    with open(path, "wb") as f:
        f.write(etree.tostring(schema))  # lxml keeps the declarations in scope
    return path


def body_child(xml_text):
    env = etree.fromstring(xml_text if isinstance(xml_text, bytes) else xml_text.encode())
    for child in env:
        if etree.QName(child).localname == "Body":
            return child[0]
    return None


def zeep_calls(base, folder, xsd):
    url = base + "soap/Calc?WSDL"
    history = HistoryPlugin()
    client = Client(url, settings=Settings(strict=True), plugins=[history])
    bodies = []
    for port in ("CalcSoap", "CalcSoap12"):
        s = client.bind("Calc", port)
        check(s.Add(A=2, B=3) == 5, port + " Add answers 5")
        bodies += [history.last_sent["envelope"], history.last_received["envelope"]]
        check(s.Concat(A="x & ", B="<y>") == "x & <y>", port + " Concat keeps markup characters as text")
        bodies += [history.last_sent["envelope"], history.last_received["envelope"]]
        point = {"X": 4, "Y": 2.5, "Name": "p&q", "Tags": {"string": ["a", "b"]}}
        echo = serialize_object(s.Echo(P=point))
        check(echo == point, port + " Echo answers the record it was given: %s" % echo)
        bodies += [history.last_sent["envelope"], history.last_received["envelope"]]
        d = serialize_object(s.Divide(A=7, B=2))
        check(d == {"DivideResult": 3.5, "Remainder": 1.0}, port + " Divide answers its result and the out parameter")
        sent = history.last_sent["envelope"]
        check(b"Remainder" not in etree.tostring(sent), port + " zeep sends no value for the out parameter")
        bodies += [sent, history.last_received["envelope"]]
        try:
            s.Fail(Msg="boom")
            check(False, port + " Fail raises a zeep Fault")
        except Fault as f:
            check(f.message == "boom", port + " Fail's fault carries the message (%s)" % f.message)
            bodies.append(history.last_sent["envelope"])
    # the answer status and content type of a fault, per version
    st, ct, _ = post(base + "soap/Calc", envelope(S11, '<Calc_Fail xmlns="urn:qv-appserver"><Msg>m</Msg></Calc_Fail>'),
                     action='"Calc/Fail"')
    check(st == 500 and ct.startswith("text/xml"), "a SOAP 1.1 fault is answered 500 text/xml (%d %s)" % (st, ct))
    st, ct, text = post(base + "soap/Calc", envelope(S12, '<Calc_Fail xmlns="urn:qv-appserver"><Msg>m</Msg></Calc_Fail>'),
                        content_type='application/soap+xml; charset=utf-8; action="Calc/Fail"', action=None)
    check(st == 500 and ct.startswith("application/soap+xml") and "Receiver" in text,
          "a SOAP 1.2 Receiver fault is answered 500 application/soap+xml (%d %s)" % (st, ct))
    # validation of every body zeep sent or received against the served schema
    files = []
    for i, env in enumerate(bodies):
        child = env.find("{%s}Body" % S11)
        if child is None:
            child = env.find("{%s}Body" % S12)
        if child is None or len(child) == 0 or etree.QName(child[0]).localname == "Fault":
            continue
        path = os.path.join(folder, "body%d.xml" % i)
        with open(path, "wb") as f:
            f.write(etree.tostring(child[0]))
        files.append(path)
    check(len(files) == 18, "bodies to validate: %d" % len(files))
    r = subprocess.run(["xmllint", "--noout", "--schema", xsd] + files, capture_output=True, text=True)
    check(r.returncode == 0, "xmllint validates the request and answer bodies" +
          ("" if r.returncode == 0 else " " + r.stderr.strip()[-300:]))
    import xmlschema
    schema = xmlschema.XMLSchema(xsd)
    bad = [f for f in files if not schema.is_valid(f)]
    check(not bad, "xmlschema validates the request and answer bodies %s" % bad)


def shop_calls(base):
    client = Client(base + "soap/Shop?WSDL", settings=Settings(strict=True))
    for port in ("ShopSoap", "ShopSoap12"):
        s = client.bind("Shop", port)
        item = {"Id": 0, "Name": "pen & ink", "Price": 2.5}
        new_id = s.CreateItem(Item=item)
        got = serialize_object(s.GetItem(Id=new_id))
        check(got == dict(item, Id=new_id), port + " Shop keeps and answers an item: %s" % got)
        items = serialize_object(s.GetItems()) or []
        check(any(i["Id"] == new_id for i in items), port + " GetItems lists it")


def npm_calls(base):
    subprocess.run([os.path.join(HERE, "..", "node", "install.sh"), MODULES], check=True)
    env = dict(os.environ, NODE_PATH=os.path.join(MODULES, "node_modules"))
    for version in ("11", "12"):
        r = subprocess.run(["node", os.path.join(HERE, "npm_client.js"), base + "soap/Calc?WSDL", version],
                           capture_output=True, text=True, env=env, timeout=60)
        check(r.returncode == 0, "npm soap client (SOAP %s) ran %s" % (version, r.stderr.strip()[-300:]))
        got = {}
        for line in r.stdout.splitlines():
            item = json.loads(line)
            got[item["op"]] = item
        res = lambda op: got.get(op, {}).get("result")
        check(res("Add") == {"AddResult": 5}, "npm %s Add: %s" % (version, res("Add")))
        check(res("Concat") == {"ConcatResult": "x & <y>"}, "npm %s Concat: %s" % (version, res("Concat")))
        echo = (res("Echo") or {}).get("EchoResult", {})
        check(echo.get("X") == 4 and echo.get("Y") == 2.5 and echo.get("Name") == "p&q"
              and echo.get("Tags", {}).get("string") == ["a", "b"], "npm %s Echo: %s" % (version, echo))
        check(res("Divide") == {"DivideResult": 3.5, "Remainder": 1}, "npm %s Divide: %s" % (version, res("Divide")))
        fail = got.get("Fail", {})
        check(fail.get("fault") == "boom" and fail.get("status") == 500, "npm %s Fail: %s" % (version, fail))


def entry_errors(base):
    calc = base + "soap/Calc"
    st, ct, text = post(calc, None, method="GET", action=None)
    check(st == 405 and "Fault" in text, "a GET is refused 405 with a fault (%d)" % st)
    st, _, _ = post(calc, envelope(S11, "<Calc_Add/>"), content_type="application/json")
    check(st == 400, "a content type that is no SOAP one is refused 400 (%d)" % st)
    st, ct, text = post(calc, envelope(S11, "<Calc_Add/>"), action=None)
    check(st == 400 and "No SOAPAction provided" in text, "a 1.1 call without action is refused 400 (%d)" % st)
    st, ct, text = post(calc, envelope(S12, '<Calc_Add xmlns="urn:qv-appserver"><A>1</A><B>2</B></Calc_Add>'),
                        content_type="application/soap+xml; charset=utf-8", action=None)
    check(st == 200 and "<AddResult>3</AddResult>" in text, "a 1.2 call names its operation by its body (%d)" % st)
    st, ct, text = post(base + "soap/Nope", envelope(S12, "<X/>"),
                        content_type='application/soap+xml; action="Nope/X"', action=None)
    check(st == 404 and ct.startswith("application/soap+xml") and "Sender" in text,
          "an unknown module in 1.2 is a 404 Sender fault (%d %s)" % (st, ct))
    dtd = '<!DOCTYPE x [<!ENTITY e "2">]>' + envelope(S11, '<Calc_Add xmlns="urn:qv-appserver"><A>&e;</A></Calc_Add>')
    st, _, text = post(calc, dtd)
    check(st == 500 and "Document type declarations" in text, "a body with a DTD is refused with a fault (%d)" % st)
    for q, want in (("wsdlx", 404), ("WSDL", 200), ("wsdl", 200)):
        try:
            with urllib.request.urlopen(base + "soap/Calc.asmx?" + q, timeout=10) as r:
                st, body = r.status, r.read()
        except urllib.error.HTTPError as e:
            st, body = e.code, e.read()
        check(st == want, "?%s answers %d (%d)" % (q, want, st))
    try:
        urllib.request.urlopen(base + "soap/Nope?WSDL", timeout=10)
        st = 200
    except urllib.error.HTTPError as e:
        st = e.code
    check(st == 404, "the WSDL of an unknown module answers 404 (%d)" % st)
    with urllib.request.urlopen(base + "soap/Calc.xsd", timeout=10) as r:
        check(r.status == 200, ".xsd without a stored schema answers 200 empty")


def authentication(work):
    p, base = start(work, ["--user", "alice:secret"])
    try:
        try:
            urllib.request.urlopen(base + "soap/Calc?WSDL", timeout=10)
            check(False, "the WSDL needs credentials with --user")
        except urllib.error.HTTPError as e:
            check(e.code == 401, "the WSDL without credentials is refused 401 (%d)" % e.code)
        try:
            urllib.request.urlopen(base + "soap/Calc.xsd", timeout=10)
            check(False, ".xsd needs credentials with --user")
        except urllib.error.HTTPError as e:
            check(e.code == 401, ".xsd without credentials is refused 401 (%d)" % e.code)
        session = Session()
        session.auth = HTTPBasicAuth("alice", "secret")
        client = Client(base + "soap/Calc?WSDL", settings=Settings(strict=True), transport=Transport(session=session))
        s = client.bind("Calc", "CalcSoap")
        check(s.Whoami() == "alice", "Whoami with HTTP Basic answers the user")
        st, _, text = post(base + "soap/Calc", envelope(S11, '<Calc_Add xmlns="urn:qv-appserver"><A>1</A><B>1</B></Calc_Add>'))
        check(st == 200 and "<AddResult>2</AddResult>" in text, "Add stays anonymous (%d)" % st)
        st, _, _ = post(base + "soap/Calc", envelope(S11, '<Calc_Whoami xmlns="urn:qv-appserver"/>'),
                        action='"Calc/Whoami"')
        check(st == 401, "Whoami without credentials is refused 401 (%d)" % st)
        anon = Client(base + "soap/Calc?WSDL", settings=Settings(strict=True), transport=Transport(session=session))
        anon.transport.session.auth = None
        try:
            anon.bind("Calc", "CalcSoap12").Whoami()
            check(False, "zeep's Whoami without credentials is refused")
        except (TransportError, Fault) as e:
            check(True, "zeep's Whoami without credentials is refused (%s)" % type(e).__name__)
    finally:
        p.terminate()
        p.wait(timeout=10)


def main():
    with tempfile.TemporaryDirectory() as work:
        p, base = start(work, [])
        try:
            with urllib.request.urlopen(base + "soap/Calc?WSDL", timeout=10) as r:
                wsdl = r.read().decode()
            xsd = served_schema(wsdl, work)
            zeep_calls(base, work, xsd)
            shop_calls(base)
            npm_calls(base)
            entry_errors(base)
        finally:
            p.terminate()
            p.wait(timeout=10)
        authentication(work)
    if failures:
        print("%d failure(s)" % len(failures))
        sys.exit(1)


if __name__ == "__main__":
    main()
