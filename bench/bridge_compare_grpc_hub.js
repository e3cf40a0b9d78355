// A minimal Node back end for comparison with the bridge that does the whole
// job in one process, as a Node back end would: it follows the agent's log
// stream itself (gRPC over @grpc/grpc-js), wraps each chunk in the same
// envelope, encodes it once and sends it to every connected WebSocket client.
// A stream that ends or fails is opened again 10 ms later.
//   node bench/bridge_compare_grpc_hub.js PORT AGENT-ADDRESS
'use strict';
const path = require('path');
const modules = path.join(__dirname, '../frontend/node_modules');
const { WebSocketServer } = require(path.join(modules, 'ws'));
const grpc = require(path.join(modules, '@grpc/grpc-js'));
const protoLoader = require(path.join(modules, '@grpc/proto-loader'));

const port = Number(process.argv[2]);
const agent = process.argv[3];
const definition = protoLoader.loadSync(path.join(__dirname, '../proto/launcher/launcher.proto'), {
  keepCase: true,
  defaults: true,
});
const { Launcher } = grpc.loadPackageDefinition(definition).launcher;
const client = new Launcher(agent, grpc.credentials.createInsecure());

const wss = new WebSocketServer({ host: '127.0.0.1', port, perMessageDeflate: false });

function follow() {
  const stream = client.GetLog({});
  let reopened = false;
  const reopen = () => {
    if (reopened) return;
    reopened = true;
    setTimeout(follow, 10);
  };
  stream.on('data', (chunk) => {
    const text = JSON.stringify({ command: 'log', success: false, data: chunk.content });
    for (const ws of wss.clients) {
      if (ws.readyState === 1) ws.send(text);
    }
  });
  stream.on('end', reopen);
  stream.on('error', reopen);
}
follow();
process.on('SIGTERM', () => process.exit(0));
