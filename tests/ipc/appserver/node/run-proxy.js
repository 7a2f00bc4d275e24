// Loads a module proxy that a running qvappserver serves and calls it through a minimal
// page library of our own (EventTarget with addListener, execMethod over the JSON
// protocol, a session manager object): what a page would bring.
//   node run-proxy.js BASE_URL MODULE CALLS.json
// CALLS.json: [{"fn": "add", "args": [2, 3]}, ...]; prints one JSON line per call:
// {"ok": result} or {"error": [code, message]}.
'use strict';
const fs = require('fs');
const vm = require('vm');

const [base, moduleName, callsFile] = process.argv.slice(2);

// The proxies derive by EventTarget.call(this): the members go onto the object itself.
function EventTarget() {
  const listeners = {};
  this.addListener = (event, fn) => { (listeners[event.name] = listeners[event.name] || []).push(fn); };
}

async function execMethod(call) {
  const headers = { 'Content-Type': 'application/json' };
  const r = await fetch(`${base}json/${encodeURIComponent(call.moduleName)}/${encodeURIComponent(call.methodName)}`,
    { method: 'POST', headers, body: JSON.stringify(call.arguments) });
  const text = await r.text();
  if (!r.ok) {
    let e = {};
    try { e = JSON.parse(text); } catch (x) { e = { errorCode: String(r.status), errorMessage: text }; }
    call.onError(e.errorCode, e.errorMessage);
    return;
  }
  call.onSuccess(JSON.parse(text));
}

async function main() {
  const r = await fetch(`${base}html/js/${moduleName}.js`);
  if (!r.ok) throw new Error(`GET /html/js/${moduleName}.js: ${r.status}`);
  const source = await r.text();
  const context = vm.createContext({ EventTarget, execMethod, Object });
  vm.runInContext(source + `\nthis.__module = new ${moduleName}();`, context, { filename: `${moduleName}.js` });
  const m = context.__module;
  m.sessionManager = { sessionHeader: { SessionId: '' }, moduleLoaded: (n) => n === moduleName };
  const out = { name: m.name, active: m.active, events: Object.keys(m.events), functions: Object.keys(m).filter((k) => typeof m[k] === 'function') };
  console.log(JSON.stringify(out));
  for (const c of JSON.parse(fs.readFileSync(callsFile, 'utf8'))) {
    const answer = await new Promise((resolve) => {
      m[c.fn](...c.args, (res) => resolve({ ok: res }), (code, msg) => resolve({ error: [code, msg] }));
    });
    console.log(JSON.stringify(answer));
  }
}

main().catch((e) => { console.error(e.stack || String(e)); process.exit(1); });
