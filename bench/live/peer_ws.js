// The peer for the push benchmarks: node's ws server with fs.watch, one watch per connection,
// pushing the raw file (no conversion) as a text message on every change notification.
// Usage: node peer_ws.js WS_MODULE_DIR PORT SERVED_DIR   (the path after "/" names the file)
'use strict';
const fs = require('fs');
const path = require('path');
const [, , wsDir, port, dir] = process.argv;
const { WebSocketServer } = require(path.join(wsDir, 'node_modules', 'ws'));

const wss = new WebSocketServer({ host: '127.0.0.1', port: Number(port), perMessageDeflate: false });
wss.on('connection', (ws, req) => {
  const file = path.join(dir, decodeURIComponent(req.url.slice(1)));
  let watcher;
  try {
    watcher = fs.watch(file, () => {
      let text;
      try { text = fs.readFileSync(file, 'utf8'); } catch { return; }
      ws.send(text);
    });
  } catch (e) { ws.close(); return; }
  ws.on('close', () => watcher.close());
  ws.on('error', () => watcher.close());
});
