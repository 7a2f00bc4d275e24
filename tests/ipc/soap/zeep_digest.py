"""Prints the PasswordDigest, Nonce and Created that python3-zeep's UsernameToken
(use_digest=True) writes for a fixed nonce (16 ASCII characters), time and password:
    zeep_digest.py NONCE YYYY-MM-DDThh:mm:ss PASSWORD
Runs on Debian's interpreter (/usr/bin/python3), where python3-zeep is installed.
"""
import datetime
import sys

from lxml import etree
from zeep.wsse.username import UsernameToken


def main():
    nonce, created, password = sys.argv[1], sys.argv[2], sys.argv[3]
    when = datetime.datetime.strptime(created, "%Y-%m-%dT%H:%M:%S")
    token = UsernameToken("alice", password, use_digest=True, nonce=nonce, created=when, zulu_timestamp=True)
    env = etree.fromstring(b'<soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/">'
                           b'<soap:Header/><soap:Body/></soap:Envelope>')
    env, _ = token.apply(env, {})
    values = {}
    for el in env.iter():
        name = etree.QName(el).localname
        if name in ("Password", "Nonce", "Created"):
            values[name] = el.text
    print(values["Password"], values["Nonce"], values["Created"])


if __name__ == "__main__":
    sys.exit(main())
