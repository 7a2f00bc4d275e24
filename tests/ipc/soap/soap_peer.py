"""Canned SOAP replies for the SOAP client tests: prints its port, then answers each POST
by its path (see REPLIES) and keeps the last request; GET /last answers it as the raw
header block (request line and header lines as received), a blank line, then the body.
"""
import http.server
import socketserver
import sys
import threading

ENV11 = "http://schemas.xmlsoap.org/soap/envelope/"
ENV12 = "http://www.w3.org/2003/05/soap-envelope"


def env(body, ns=ENV11, prefix="s"):
    return ('<%s:Envelope xmlns:%s="%s" xmlns:m="urn:m"><%s:Body>%s</%s:Body></%s:Envelope>'
            % (prefix, prefix, ns, prefix, body, prefix, prefix))


ADD = env("<m:AddResponse><m:sum>5</m:sum></m:AddResponse>")
REPLIES = {
    "/add": (200, ADD),
    "/accepted": (202, ""),
    "/fault500": (500, env("<s:Fault><faultcode>s:Client</faultcode><faultstring>bad &amp; wrong</faultstring>"
                           "<faultactor>urn:actor</faultactor><detail><![CDATA[<raw> & text]]></detail></s:Fault>")),
    "/faultnocode": (200, env("<s:Fault><faultstring>no code</faultstring>"
                              "<detail><info><why>because</why></info></detail></s:Fault>")),
    "/faultdetails": (500, env("<s:Fault><detail><faultdetails><errorcode>E42</errorcode>"
                               "<message>from details</message></faultdetails></detail></s:Fault>")),
    "/fault12": (500, env("<s:Fault><s:Code><s:Value>s:Receiver</s:Value></s:Code>"
                          "<s:Reason><s:Text>broken</s:Text></s:Reason></s:Fault>", ENV12)),
    "/error500": (500, ADD),
    "/unauthorized": (401, "denied"),
    "/notxml200": (200, "x" * 5000),
    "/notxml500": (500, "oops"),
    "/noresponse": (200, env("<m:Other/>")),
    "/noresponselong": (200, env("<m:Other>" + "y" * 400 + "</m:Other>")),
}

lock = threading.Lock()
last = [b""]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, ctype="text/xml; charset=utf-8"):
        data = body.encode("utf-8")
        self.send_response(status)
        if data:
            self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        n = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(n) if n else b""
        head = self.requestline + "\r\n" + "".join("%s: %s\r\n" % kv for kv in self.headers.items())
        with lock:
            last[0] = head.encode("utf-8") + b"\r\n" + body
        status, text = REPLIES.get(self.path, (404, "no such reply"))
        self.reply(status, text)

    def do_GET(self):
        with lock:
            data = last[0]
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    srv = Server(("127.0.0.1", 0), Handler)
    print(srv.server_address[1], flush=True)
    try:
        srv.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
