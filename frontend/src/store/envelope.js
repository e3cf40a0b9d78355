// Reading what arrives from the bridge: the envelope's three members and the
// JSON payloads carried inside `data`. Malformed input reads as "nothing".

const text = (v) => (typeof v === 'string' ? v : '')

// A missing or mistyped member reads as empty text / false.
export function readEnvelope(raw) {
  const obj = raw !== null && typeof raw === 'object' && !Array.isArray(raw) ? raw : {}
  return { command: text(obj.command), success: obj.success === true, data: text(obj.data) }
}

// The payload as a plain JSON object, or null for anything else (not JSON,
// an array, null, a number, an error text).
export function parseObject(data) {
  let value
  try {
    value = JSON.parse(data)
  } catch {
    return null
  }
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? value : null
}

// Copies the snapshot's own members onto the status record. "__proto__"
// would otherwise replace the record's prototype instead of adding a key.
export function mergeInto(target, snapshot) {
  for (const key of Object.keys(snapshot)) {
    if (key === '__proto__') continue
    target[key] = snapshot[key]
  }
}

// Trailing spaces, tabs and line breaks go; leading ones stay.
export const trimTrailing = (s) => s.replace(/[ \t\r\n\v\f]+$/, '')

// "orvane" peers with an address, less the 172.29.* ones.
export function offeredPeers(discovered) {
  const list = discovered?.orvane
  if (!Array.isArray(list)) return []
  return list.filter(
    (p) =>
      p !== null &&
      typeof p === 'object' &&
      typeof p.address === 'string' &&
      p.address !== '' &&
      !p.address.startsWith('172.29'),
  )
}
