// The npm soap package's server publishing the Add operation of the description given
// as the first argument (qvappserver's /soap/Calc?WSDL) at /soap/Calc, so that both
// servers answer the same envelope. Prints its port, then serves until it is stopped.
'use strict';
const http = require('http');
const fs = require('fs');
const soap = require('soap');

const wsdl = fs.readFileSync(process.argv[2], 'utf8');
const service = {
  Calc: {
    CalcSoap: { Add: (args) => ({ AddResult: Number(args.A) + Number(args.B) }) },
    CalcSoap12: { Add: (args) => ({ AddResult: Number(args.A) + Number(args.B) }) },
  },
};
const server = http.createServer((req, res) => {
  res.statusCode = 404;
  res.end();
});
server.keepAliveTimeout = 60000;
server.listen(0, '127.0.0.1', () => {
  soap.listen(server, '/soap/Calc', service, wsdl);
  process.stdout.write(server.address().port + '\n');
});
