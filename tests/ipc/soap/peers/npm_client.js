// The npm soap package's client as a peer of the SOAP service tests: loads the
// description at argv[2] and calls Add, Concat, Echo, Divide and Fail, over SOAP 1.1 or,
// with argv[3] = "12", SOAP 1.2. Prints one JSON line per call ({"op", "result"} or
// {"op", "fault", "status"}).
'use strict';
const soap = require('soap');

async function main() {
  const soap12 = process.argv[3] === '12';
  const options = soap12 ? { forceSoap12Headers: true } : {};
  const client = await soap.createClientAsync(process.argv[2], options);
  const calls = [
    ['Add', { A: 2, B: 3 }],
    ['Concat', { A: 'x & ', B: '<y>' }],
    ['Echo', { P: { X: 4, Y: 2.5, Name: 'p&q', Tags: { string: ['a', 'b'] } } }],
    ['Divide', { A: 7, B: 2 }],
    ['Fail', { Msg: 'boom' }],
  ];
  for (const [op, args] of calls) {
    try {
      const [result] = await client[op + 'Async'](args);
      process.stdout.write(JSON.stringify({ op, result }) + '\n');
    } catch (e) {
      const body = e.root && e.root.Envelope && e.root.Envelope.Body && e.root.Envelope.Body.Fault;
      const text = body ? (body.faultstring || (body.Reason && body.Reason.Text && (body.Reason.Text.$value || body.Reason.Text))) : String(e);
      process.stdout.write(JSON.stringify({ op, fault: text, status: e.response && e.response.status }) + '\n');
    }
  }
}
main().catch((e) => {
  process.stderr.write(String(e && e.stack || e) + '\n');
  process.exit(1);
});
