// The page's one connection to the program's UI bridge. The address is fixed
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

let store = null
let current = null // the open connection commands go out on, or null
let retryTimer = null
let attempts = 0

// Starts the connection; the store's SOCKET_* operations get every event.
export function connectBridge(targetStore) {
  store = targetStore
  open()
}

// The token as the page's tree serves it; throws when it cannot be read.
async function readToken() {
  const answer = await fetch(BRIDGE_TOKEN_PATH, { cache: 'no-store', credentials: 'omit' })
  if (!answer.ok) throw new Error(`bridge token: ${answer.status}`)
  const token = (await answer.text()).trim()
  if (!/^[0-9a-f]+$/.test(token)) throw new Error('bridge token: malformed')
  return token
}

async function open() {
  let ws
  try {
    const token = await readToken()
    ws = new WebSocket(BRIDGE_URL, [BRIDGE_PROTOCOL_PREFIX + token])
  } catch {
    // As a connection that could not be made: an error, then a close.
    store.SOCKET_ONERROR(new Event('error'))
    store.SOCKET_ONCLOSE(new Event('close'))
    scheduleReconnect()
    return
  }
  ws.onopen = (ev) => {
    attempts = 0
    current = ws
    store.SOCKET_ONOPEN(ev)
  }
  ws.onclose = (ev) => {
    if (current === ws) current = null
    store.SOCKET_ONCLOSE(ev)
    scheduleReconnect()
  }
  // A failed attempt always ends in a close, which schedules the retry.
  ws.onerror = (ev) => store.SOCKET_ONERROR(ev)
  ws.onmessage = (ev) => {
    if (typeof ev.data !== 'string') return
    let value
    try {
      value = JSON.parse(ev.data)
    } catch {
      return // not JSON: dropped
    }
    store.SOCKET_ONMESSAGE(value)
  }
}

function scheduleReconnect() {
  clearTimeout(retryTimer)
  retryTimer = setTimeout(() => {
    attempts++
    store.SOCKET_RECONNECT(attempts)
    open()
  }, RECONNECT_DELAY_MS)
}

// Writes one command envelope ({command, data}, in that order). Returns
// false, writing and queueing nothing, while no connection is open; the
// caller then stops what it was doing.
export function sendCommand(command, data) {
  if (current === null || current.readyState !== WebSocket.OPEN) return false
  current.send(JSON.stringify({ command: String(command), data: data == null ? '' : String(data) }))
  return true
}
