// Reading what arrives from the bridge: the envelope's three members, the
// snapshot merged into the status record and a log chunk's trailing blanks.
// Malformed input reads as "nothing".
import { sameJson } from '../rules/json.js'

export { parseObject } from '../rules/json.js'

const text = (v) => (typeof v === 'string' ? v : '')

// A missing or mistyped member reads as empty text / false.
export function readEnvelope(raw) {
  const obj = raw !== null && typeof raw === 'object' && !Array.isArray(raw) ? raw : {}
  return { command: text(obj.command), success: obj.success === true, data: text(obj.data) }
}

// Copies the snapshot's own members onto the status record. "__proto__"
// would otherwise replace the record's prototype instead of adding a key.
// A member whose value has not changed is left alone, lists included: a
// snapshot arrives twice a second and mostly repeats the last one, and a new
// but equal list would make every view that reads it draw again.
export function mergeInto(target, snapshot) {
  for (const key of Object.keys(snapshot)) {
    if (key === '__proto__') continue
    if (Object.hasOwn(target, key) && sameJson(target[key], snapshot[key])) continue
    target[key] = snapshot[key]
  }
}

// Trailing spaces, tabs and line breaks go; leading ones stay. One pass from
// the end: a pattern anchored at the end would retry every run of blanks
// inside the text from each of its characters, which takes time growing with
// the square of the run's length (a log chunk of spaces froze the page).
export function trimTrailing(s) {
  let end = s.length
  while (end > 0) {
    const c = s.charCodeAt(end - 1)
    // space, \t, \n, \v, \f, \r
    if (c !== 0x20 && (c < 0x09 || c > 0x0d)) break
    end--
  }
  return end === s.length ? s : s.slice(0, end)
}
