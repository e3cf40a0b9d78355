// A scripted stand-in for the program's UI bridge: a WebSocket server on the
// fixed address the page dials (ws://127.0.0.1:20730/ws). Tests push
// envelopes to every connected page and read back what the pages sent.
//
// Like the program's bridge it is private to the page: a handshake must
// present the bridge token as the subprotocol "orvane.<token>" or it is
// refused with 403. The static server hands the same token to the page as
// "/bridge-token" (startPanel wires the two together).
import crypto from 'node:crypto'
import http from 'node:http'
import { WebSocketServer } from 'ws'
import { waitFor } from './wait.js'

export const BRIDGE_PORT = 20730
export const BRIDGE_PROTOCOL_PREFIX = 'orvane.'

export function newBridgeToken() {
  return crypto.randomBytes(32).toString('hex')
}

// The offered subprotocols of a handshake, as a list.
function offeredProtocols(req) {
  return (req.headers['sec-websocket-protocol'] ?? '')
    .split(',')
    .map((p) => p.trim())
    .filter(Boolean)
}

export class ScriptedBridge {
  constructor({ host = '127.0.0.1', port = BRIDGE_PORT, token = newBridgeToken() } = {}) {
    this.host = host
    this.port = port
    this.token = token // may be changed at any time; later handshakes need the new one
    this.refusedCount = 0 // handshakes refused for a missing or wrong token
    this.received = [] // envelopes sent by the pages, parsed, in order
    this.receivedRaw = [] // the same frames as text
    this.connectionCount = 0 // connections accepted since construction
    this.clients = new Set()
    this.server = null
    this.wss = null
  }

  // Starts listening; resolves once the port is bound.
  async start() {
    if (this.server) return
    this.server = http.createServer((req, res) => {
      res.writeHead(404)
      res.end()
    })
    this.wss = new WebSocketServer({
      server: this.server,
      path: '/ws',
      verifyClient: ({ req }, done) => {
        if (offeredProtocols(req).includes(BRIDGE_PROTOCOL_PREFIX + this.token)) return done(true)
        this.refusedCount++
        done(false, 403)
      },
      handleProtocols: () => BRIDGE_PROTOCOL_PREFIX + this.token,
    })
    this.wss.on('connection', (ws) => {
      this.connectionCount++
      this.clients.add(ws)
      ws.on('message', (buf) => {
        const text = buf.toString()
        this.receivedRaw.push(text)
        try {
          this.received.push(JSON.parse(text))
        } catch {
          this.received.push({ unparsable: text })
        }
      })
      ws.on('close', () => this.clients.delete(ws))
    })
    await new Promise((resolve, reject) => {
      this.server.once('error', reject)
      this.server.listen(this.port, this.host, resolve)
    })
  }

  // Drops every connection and stops listening; start() may be called again.
  async stop() {
    if (!this.server) return
    for (const ws of this.clients) ws.terminate()
    this.clients.clear()
    await new Promise((resolve) => this.wss.close(resolve))
    await new Promise((resolve) => this.server.close(resolve))
    this.server = null
    this.wss = null
  }

  get openClients() {
    return this.clients.size
  }

  // Sends one envelope, encoded as the back end does (command, success, data).
  push(command, data = '', success = false) {
    this.pushRaw(JSON.stringify({ command, success, data }))
  }

  // "stats" / "discovery" / "vnode_config" carry JSON text inside data.
  pushJson(command, value, success = false) {
    this.push(command, JSON.stringify(value), success)
  }

  // Sends a frame exactly as given (for malformed input).
  pushRaw(text) {
    for (const ws of this.clients) ws.send(text)
  }

  waitForClients(n = 1, timeoutMs = 10000) {
    return waitFor(() => this.clients.size >= n, timeoutMs, `${n} bridge client(s)`)
  }

  // Resolves with the first received envelope after index `from` that
  // matches `pred`.
  async waitForReceived(pred, { from = 0, timeoutMs = 5000 } = {}) {
    let found
    await waitFor(
      () => (found = this.received.slice(from).find(pred)) !== undefined,
      timeoutMs,
      'an envelope from the page',
    )
    return found
  }
}
