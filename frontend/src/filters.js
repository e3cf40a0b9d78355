// Formatting shared by every page (provided under the name `filters`).

const pad = (n, w = 2) => String(n).padStart(w, '0')

// Date and optional time without a zone: read as local time. Anything else
// goes to the platform's parser (ISO 8601 with Z or an offset).
const LOCAL_FORM = /^(\d{4})[-/](\d{1,2})[-/](\d{1,2})(?:[T ](\d{1,2}):(\d{1,2})(?::(\d{1,2})(?:\.(\d+))?)?)?$/

function parseLocal(m) {
  const [y, mo, d, h, mi, s] = m.slice(1, 7).map((v) => (v === undefined ? 0 : Number(v)))
  const ms = m[7] ? Math.floor(Number('0.' + m[7]) * 1000) : 0
  const date = new Date(y, mo - 1, d, h, mi, s, ms)
  // new Date rolls 2024-02-31 over into March; such a text is not a date.
  const sameFields =
    date.getFullYear() === y &&
    date.getMonth() === mo - 1 &&
    date.getDate() === d &&
    date.getHours() === h &&
    date.getMinutes() === mi &&
    date.getSeconds() === s
  return sameFields ? date : new Date(NaN)
}

// "YYYY-MM-DD HH:mm:ss" in local time, or "Invalid Date".
export function formatDatetime(text) {
  const m = typeof text === 'string' ? LOCAL_FORM.exec(text.trim()) : null
  const date = m ? parseLocal(m) : new Date(text)
  if (Number.isNaN(date.getTime())) return 'Invalid Date'
  return (
    `${pad(date.getFullYear(), 4)}-${pad(date.getMonth() + 1)}-${pad(date.getDate())} ` +
    `${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}`
  )
}

const UNITS = ['kB', 'MB', 'GB', 'TB', 'PB', 'EB', 'ZB', 'YB']

// Decimal units: "999 B", "1.50 kB", "1.00 MB" for 999999 (never "1000.00 kB").
export function humanFileSize(bytes) {
  let value = Number(bytes)
  if (!Number.isFinite(value) || Math.abs(value) < 1000) return `${bytes} B`
  let unit = -1
  do {
    value /= 1000
    unit++
  } while (Math.round(Math.abs(value) * 100) / 100 >= 1000 && unit < UNITS.length - 1)
  return `${value.toFixed(2)} ${UNITS[unit]}`
}

export const filters = { formatDatetime, humanFileSize }
