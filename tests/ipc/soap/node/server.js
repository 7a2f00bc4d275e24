// SOAP peer of the SOAP client tests: the npm soap package's server publishing Add at
// /calc, checking the WS-Security UsernameToken of every call (user "alice", password
// given as the first argument): PasswordDigest through the package's own digest, or
// PasswordText. Prints its port, then serves until it is stopped.
'use strict';
const http = require('http');
const fs = require('fs');
const path = require('path');
const soap = require('soap');

const password = process.argv[2] || 'secret';
const wsdl = fs.readFileSync(path.join(__dirname, 'calc.wsdl'), 'utf8');
const service = {
  CalcService: {
    CalcPort: {
      Add(args) {
        return { sum: Number(args.a) + Number(args.b) };
      },
    },
  },
};

function text(v) {
  if (v === undefined || v === null) return '';
  if (typeof v === 'object') return String(v.$value !== undefined ? v.$value : '');
  return String(v);
}

const server = http.createServer((req, res) => {
  res.statusCode = 404;
  res.end();
});
server.listen(0, '127.0.0.1', () => {
  const soapServer = soap.listen(server, '/calc', service, wsdl);
  soapServer.authenticate = (security) => {
    const token = security && security.UsernameToken;
    if (!token || text(token.Username) !== 'alice') return false;
    const pwd = token.Password;
    const type = (pwd && pwd.attributes && pwd.attributes.Type) || '';
    if (type.endsWith('#PasswordDigest'))
      return soap.passwordDigest(text(token.Nonce), text(token.Created), password) === text(pwd);
    return text(pwd) === password;
  };
  process.stdout.write(server.address().port + '\n');
});
