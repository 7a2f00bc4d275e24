"""Drives the qvsoap example against the spyne peer, the npm soap peer and, when given,
qvappserver's SOAP entry.

    check_qvsoap.py QVSOAP NODE_MODULES_DIR [QVAPPSERVER]
"""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DEBIAN_PYTHON = "/usr/bin/python3"  # python3-spyne lives there
failures = []


def start(args, env=None, peers=None):
    p = subprocess.Popen(args, stdout=subprocess.PIPE, env=env, text=True)
    peers.append(p)
    port = int(p.stdout.readline())
    return p, port


def run(qvsoap, args, body):
    r = subprocess.run([qvsoap] + args, input=body, capture_output=True, text=True, timeout=60)
    return r.returncode, r.stdout.strip(), r.stderr.strip()


def check(name, got, want_rc, want_out=None, want_err=None):
    rc, out, err = got
    ok = rc == want_rc and (want_out is None or want_out in out) and (want_err is None or want_err == err)
    if not ok:
        failures.append("%s: rc=%d out=%r err=%r" % (name, rc, out, err))


def main():
    qvsoap, modules = sys.argv[1], sys.argv[2]
    subprocess.run([os.path.join(HERE, "node", "install.sh"), modules], check=True)
    peers = []  # every peer started is ended, also when a later one fails to start
    try:
        spyne, sport = start([DEBIAN_PYTHON, os.path.join(HERE, "spyne_server.py")], peers=peers)
        env = dict(os.environ, NODE_PATH=os.path.join(modules, "node_modules"))
        node, nport = start(["node", os.path.join(HERE, "node", "server.js"), "pw"], env, peers)
        s11 = "http://127.0.0.1:%d/soap11" % sport
        s12 = "http://127.0.0.1:%d/soap12" % sport
        calc = "http://127.0.0.1:%d/calc" % nport
        add = '<?xml version="1.0"?>\n<t:Add xmlns:t="urn:qvtest:spyne"><t:a>2</t:a><t:b>3</t:b></t:Add>\n'
        check("spyne add", run(qvsoap, [s11, "Add"], add), 0, "<tns:AddResult>5</tns:AddResult>")
        check("spyne soap12 with a header",
              run(qvsoap, [s12, "Add", "--soap12", "--header", '<h:Trace xmlns:h="urn:h">1</h:Trace>'], add), 0,
              "<tns:AddResult>5</tns:AddResult>")
        check("spyne fault",
              run(qvsoap, [s11, "Refuse"], '<t:Refuse xmlns:t="urn:qvtest:spyne"><t:reason>no &amp; never</t:reason></t:Refuse>'),
              1, want_err="no & never")
        cadd = '<c:Add xmlns:c="urn:qvtest:calc"><c:a>40</c:a><c:b>2</c:b></c:Add>'
        check("node digest", run(qvsoap, [calc, "urn:qvtest:calc/Add", "--user", "alice:pw", "--digest"], cadd), 0,
              "<sum>42</sum>")
        check("node wrong password", run(qvsoap, [calc, "urn:qvtest:calc/Add", "--user", "alice:no", "--digest"], cadd), 2)
        check("clear text over http refused", run(qvsoap, [calc, "urn:qvtest:calc/Add", "--user", "alice:pw"], cadd), 2,
              want_err="qvsoap: A UsernameToken with a clear-text password is only sent over https!")
        check("clear text allowed",
              run(qvsoap, [calc, "urn:qvtest:calc/Add", "--user", "alice:pw", "--allow-clear"], cadd), 0, "<sum>42</sum>")
        if len(sys.argv) > 3:
            app = subprocess.Popen([sys.argv[3]], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            try:
                base = app.stdout.readline().strip()
                qadd = '<Calc_Add xmlns="urn:qv-appserver"><A>2</A><B>40</B></Calc_Add>'
                check("qvappserver add", run(qvsoap, [base + "soap/Calc", "Calc/Add"], qadd), 0,
                      "<AddResult>42</AddResult>")
                check("qvappserver add, SOAP 1.2", run(qvsoap, [base + "soap/Calc", "Calc/Add", "--soap12"], qadd), 0,
                      "<AddResult>42</AddResult>")
                check("qvappserver fault",
                      run(qvsoap, [base + "soap/Calc", "Calc/Fail"],
                          '<Calc_Fail xmlns="urn:qv-appserver"><Msg>broken</Msg></Calc_Fail>'), 1, want_err="broken")
            finally:
                app.terminate()
                app.wait()
        check("usage", run(qvsoap, [calc], cadd), 2)
        check("no body", run(qvsoap, [calc, "x"], ""), 2)
    finally:
        for p in peers:
            p.kill()
            p.wait()
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
