#!/usr/bin/python3
"""The strict SOAP client peer of the SOAP tests (python3-zeep).

  zeep_peer.py requests WSDL DIR   writes the request envelope of every call in CALLS, for
                                   both bindings, as DIR/<port>-<op>.req.xml
  zeep_peer.py replies WSDL DIR    reads DIR/<port>-<op>.resp.xml back through zeep and
                                   prints one line "<port> <op> <json result>" per reply
"""
import json
import sys
from pathlib import Path

from lxml import etree
from zeep import Client, Settings
from zeep.helpers import serialize_object

CALLS = {
    "Add": {"A": 2, "B": 3},
    "Divide": {"A": 7, "B": 2},
    "Bump": {"Counter": 41},
    "Echo": {"L": {"Item": "x & <y>", "Qty": 2, "Price": 1.5}},
    "Parts": {"S": "shDark"},
    "Squares": {"N": 3},
    "Nothing": {},
    "Stock": {},
}
PORTS = ("ShopSoap", "ShopSoap12")


def main():
    mode, wsdl, folder = sys.argv[1], sys.argv[2], Path(sys.argv[3])
    client = Client(Path(wsdl).resolve().as_uri(), settings=Settings(strict=True))
    for port in PORTS:
        service = client.bind("Shop", port)
        for op, args in CALLS.items():
            name = f"{port}-{op}"
            if mode == "requests":
                envelope = client.create_message(service, op, **args)
                (folder / f"{name}.req.xml").write_bytes(etree.tostring(envelope))
            else:
                reply = etree.fromstring((folder / f"{name}.resp.xml").read_bytes())
                result = service._binding.get(op).process_reply(reply)
                print(port, op, json.dumps(serialize_object(result), sort_keys=True, default=str))


if __name__ == "__main__":
    main()
