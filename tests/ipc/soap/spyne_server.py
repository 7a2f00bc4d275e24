"""SOAP peer of the SOAP client tests: a spyne service (namespace urn:qvtest:spyne) with
Add(a, b) and Refuse(reason), which answers a fault, over SOAP 1.1 at /soap11 and
SOAP 1.2 at /soap12. Prints its port, then serves until it is stopped.

Runs on Debian's interpreter (/usr/bin/python3), where python3-spyne is installed.
"""
import logging
import sys
from wsgiref.simple_server import WSGIRequestHandler, make_server

from spyne import Application, Fault, Integer, ServiceBase, Unicode, rpc
from spyne.protocol.soap import Soap11, Soap12
from spyne.server.wsgi import WsgiApplication
from spyne.util.wsgi_wrapper import WsgiMounter

logging.disable(logging.CRITICAL)
NS = "urn:qvtest:spyne"


class Calc(ServiceBase):
    @rpc(Integer, Integer, _returns=Integer)
    def Add(ctx, a, b):
        return a + b

    @rpc(Unicode, _returns=Unicode)
    def Refuse(ctx, reason):
        raise Fault(faultcode="Client.Refused", faultstring=reason, detail={"why": reason})


def app(protocol):
    return WsgiApplication(Application([Calc], tns=NS, in_protocol=protocol(validator="lxml"),
                                       out_protocol=protocol()))


class QuietHandler(WSGIRequestHandler):
    def log_message(self, *args):
        pass


def main():
    root = WsgiMounter({"soap11": app(Soap11), "soap12": app(Soap12)})
    srv = make_server("127.0.0.1", 0, root, handler_class=QuietHandler)
    print(srv.server_port, flush=True)
    try:
        srv.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
