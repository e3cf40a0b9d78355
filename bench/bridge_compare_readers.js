// The readers of bench_bridge_path's contended mode, in a Node process of
// their own, as a page's WebSocket client would be: they take CPU on the
// same cores as the side they read from. Each reader checks the demo
// agent's chunks ("<seq> t=<monotonic ns> ...") for gaps and keeps the delay
// from the agent's stamp (Node's high-resolution clock is the same
// monotonic clock).
//   node bench/bridge_compare_readers.js PORT READERS PROTOCOL SETTLE-S MEASURE-S
// Prints "measuring" when the window starts, then one JSON line at its end:
// {"chunks", "p50ms", "p99ms", "dropped", "faults", "seconds"}.
"use strict";
const path = require("path");
const WebSocket = require(path.join(__dirname, "../frontend/node_modules/ws"));

const [port, count, protocol, settle, measure] = process.argv.slice(2);
const readers = [];
let keeping = false;
const delays = [];

function open() {
  const r = { chunks: 0, last: -1, ended: false, fault: "" };
  const ws = new WebSocket(`ws://127.0.0.1:${port}/ws`, [protocol], {
    perMessageDeflate: false,
  });
  ws.on("message", (data) => {
    const text = data.toString();
    if (!text.startsWith('{"command":"log"')) return;
    const at = text.indexOf('"data":"');
    if (at < 0) return;
    const start = at + 8;
    const space = text.indexOf(" ", start);
    const seq = Number(text.slice(start, space));
    if (r.last >= 0 && seq !== r.last + 1 && !r.fault)
      r.fault = `chunk ${seq} after ${r.last}`;
    r.last = seq;
    if (keeping) {
      r.chunks++;
      if (text.startsWith(" t=", space)) {
        const end = text.indexOf(" ", space + 3);
        const stamp = BigInt(text.slice(space + 3, end < 0 ? undefined : end));
        delays.push(Number(process.hrtime.bigint() - stamp));
      }
    }
  });
  ws.on("close", () => {
    r.ended = true;
  });
  ws.on("error", () => {
    r.ended = true;
  });
  readers.push(r);
}

for (let i = 0; i < Number(count); i++) open();

setTimeout(
  () => {
    const started = process.hrtime.bigint();
    keeping = true;
    process.stdout.write("measuring\n");
    setTimeout(
      () => {
        keeping = false;
        const seconds = Number(process.hrtime.bigint() - started) / 1e9;
        delays.sort((a, b) => a - b);
        const at = (q) =>
          delays.length ? delays[Math.floor(delays.length * q)] / 1e6 : 0;
        const result = {
          chunks: readers.reduce((n, r) => n + r.chunks, 0),
          p50ms: at(0.5),
          p99ms: at(0.99),
          dropped: readers.filter((r) => r.ended).length,
          faults: readers.filter((r) => r.fault).length,
          seconds,
        };
        process.stdout.write(JSON.stringify(result) + "\n", () =>
          process.exit(0),
        );
      },
      Number(measure) * 1000,
    );
  },
  Number(settle) * 1000,
);
