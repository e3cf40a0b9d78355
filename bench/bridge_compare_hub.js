// A minimal broadcast hub for comparison with the bridge: reads one item per
// line on standard input ("kind<TAB>data"), wraps it in the same envelope,
// encodes it once and sends it to every connected WebSocket client.
//   node bench/bridge_compare_hub.js PORT
'use strict';
const path = require('path');
const readline = require('readline');
const { WebSocketServer } = require(process.env.ORVANE_WS_MODULE || path.join(__dirname, '../frontend/node_modules/ws'));

const port = Number(process.argv[2]);
const wss = new WebSocketServer({ host: '127.0.0.1', port, perMessageDeflate: false });
const lines = readline.createInterface({ input: process.stdin });
lines.on('line', (line) => {
  const tab = line.indexOf('\t');
  const text = JSON.stringify({ command: line.slice(0, tab), success: false, data: line.slice(tab + 1) });
  for (const client of wss.clients) {
    if (client.readyState === 1) client.send(text);
  }
});
lines.on('close', () => process.exit(0));
