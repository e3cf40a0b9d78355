// The page's connection to the program's UI bridge. The address is fixed
// (it does not depend on where the page was loaded from); after every close,
// including a failed attempt, a new attempt starts 3000 ms later, forever.
//
// The bridge is private to the program's own page: each attempt first reads
// the program's per-start token from the page's own tree ("/bridge-token",
// which only the window serves) and presents it as the WebSocket
// subprotocol "orvane.<token>". A failed read is a failed attempt.

export const BRIDGE_URL = 'ws://127.0.0.1:20730/ws'
export const RECONNECT_DELAY_MS = 3000
export const BRIDGE_TOKEN_PATH = '/bridge-token'
export const BRIDGE_PROTOCOL_PREFIX = 'orvane.'

const OPEN = 1 // WebSocket.OPEN

// What the client uses of the page; tests pass their own.
const pageEnv = () => ({
  WebSocket: globalThis.WebSocket,
  fetch: (...args) => globalThis.fetch(...args),
  setTimeout: (...args) => globalThis.setTimeout(...args),
  clearTimeout: (id) => globalThis.clearTimeout(id),
})

// A client that reports every event to `handlers`:
//   onOpen(event), onClose(event), onError(event), onMessage(parsed JSON),
//   onReconnect(attempt number).
// It does nothing until start(); send() writes one command on the open
// connection; stop() closes it and ends the retries for good.
export function createBridgeClient(handlers, env = pageEnv()) {
  let current = null // the open connection commands go out on, or null
  let latest = null // the newest connection, open or not
  let retryTimer = null
  let attempts = 0
  let stopped = false

  // The token as the page's tree serves it; throws when it cannot be read.
  async function readToken() {
    const answer = await env.fetch(BRIDGE_TOKEN_PATH, { cache: 'no-store', credentials: 'omit' })
    if (!answer.ok) throw new Error(`bridge token: ${answer.status}`)
    const token = (await answer.text()).trim()
    if (!/^[0-9a-f]+$/.test(token)) throw new Error('bridge token: malformed')
    return token
  }

  async function open() {
    let ws
    try {
      const token = await readToken()
      if (stopped) return
      ws = new env.WebSocket(BRIDGE_URL, [BRIDGE_PROTOCOL_PREFIX + token])
    } catch {
      if (stopped) return
      // As a connection that could not be made: an error, then a close.
      handlers.onError(new Event('error'))
      handlers.onClose(new Event('close'))
      scheduleReconnect()
      return
    }
    latest = ws
    ws.onopen = (ev) => {
      attempts = 0
      current = ws
      handlers.onOpen(ev)
    }
    ws.onclose = (ev) => {
      if (current === ws) current = null
      if (stopped) return
      handlers.onClose(ev)
      scheduleReconnect()
    }
    // A failed attempt always ends in a close, which schedules the retry.
    ws.onerror = (ev) => {
      if (!stopped) handlers.onError(ev)
    }
    ws.onmessage = (ev) => {
      if (typeof ev.data !== 'string') return
      let value
      try {
        value = JSON.parse(ev.data)
      } catch {
        return // not JSON: dropped
      }
      handlers.onMessage(value)
    }
  }

  function scheduleReconnect() {
    env.clearTimeout(retryTimer)
    retryTimer = env.setTimeout(() => {
      retryTimer = null
      attempts++
      handlers.onReconnect(attempts)
      open()
    }, RECONNECT_DELAY_MS)
  }

  // Writes one command envelope ({command, data}, in that order). Returns
  // false, writing and queueing nothing, while no connection is open; the
  // caller then stops what it was doing.
  function send(command, data) {
    if (current === null || current.readyState !== OPEN) return false
    current.send(JSON.stringify({ command: String(command), data: data == null ? '' : String(data) }))
    return true
  }

  function stop() {
    stopped = true
    env.clearTimeout(retryTimer)
    retryTimer = null
    current = null
    latest?.close()
  }

  return {
    start: () => open(),
    send,
    stop,
  }
}
