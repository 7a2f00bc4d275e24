// The Node.js peer of the application-server benchmark: parses the query of
// /json/Calc/Add?A=1&B=2 and answers the sum as JSON, as the application server does.
const http = require('http');
const port = Number(process.argv[2]);
http.createServer((req, res) => {
  const u = new URL(req.url, 'http://127.0.0.1');
  if (u.pathname !== '/json/Calc/Add') {
    res.writeHead(404);
    res.end();
    return;
  }
  const a = parseInt(u.searchParams.get('A'), 10), b = parseInt(u.searchParams.get('B'), 10);
  const body = JSON.stringify(a + b);
  res.writeHead(200, {'Content-Type': 'application/json; charset=utf-8', 'Content-Length': Buffer.byteLength(body)});
  res.end(body);
}).listen(port, '127.0.0.1');
