// Rules for JSON values as they come from the bridge: reading a payload as an
// object, and telling whether two values say the same.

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

// Whether two JSON-like values have the same content. A member whose value is
// undefined counts as absent, as it would be once written as JSON: the values
// compared here are what a snapshot said or what a save would send, and
// neither can tell `{ a: undefined }` from `{}`. Null is a value and differs
// from absent.
export function sameJson(a, b) {
  if (a === b) return true
  if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object') return false
  if (Array.isArray(a) !== Array.isArray(b)) return false
  const keys = Object.keys(a).filter((k) => a[k] !== undefined)
  if (keys.length !== Object.keys(b).filter((k) => b[k] !== undefined).length) return false
  return keys.every((k) => Object.hasOwn(b, k) && sameJson(a[k], b[k]))
}
