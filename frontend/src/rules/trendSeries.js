// What the trend charts and the diagnostics bundle read from a trend
// history: the columns of a time range (with the gaps as nulls) and the
// whole history as CSV text.
import { SERIES, GAP_MS } from './trendHistory.js'

export const RANGES = Object.freeze([
  { key: '5m', label: '5分钟', ms: 5 * 60 * 1000 },
  { key: '30m', label: '30分钟', ms: 30 * 60 * 1000 },
  { key: 'all', label: '全部', ms: Infinity },
])

// The time span a range shows, ending at `now`: the whole session for
// "all", otherwise the range's length (never before the history began).
export function rangeSpan(rangeKey, since, now) {
  const range = RANGES.find((r) => r.key === rangeKey) ?? RANGES[0]
  const from = range.ms === Infinity ? since : Math.max(since, now - range.ms)
  return { from, to: Math.max(now, from + 1000) }
}

const valueOrNull = (v) => (Number.isNaN(v) ? null : v)

// The points from `from` on as columns: x in seconds (the charts' unit),
// then one column per series, null where a value is missing. Where no point
// came for longer than a snapshot's usual pause (or a bucket's length), a
// point of nulls in between breaks the lines.
export function chartColumns(history, from = -Infinity) {
  const x = []
  const cols = SERIES.map(() => [])
  let prevEnd = null
  history.forEach((t, valueOf, step) => {
    if (prevEnd !== null && t - prevEnd > GAP_MS) {
      x.push((prevEnd + t) / 2000)
      for (const col of cols) col.push(null)
    }
    x.push(t / 1000)
    for (let k = 0; k < cols.length; k++) cols[k].push(valueOrNull(valueOf(k)))
    prevEnd = t + step
  }, from)
  return { x, cols }
}

const pad = (n, w = 2) => String(n).padStart(w, '0')

// "YYYY-MM-DD HH:mm:ss.SSS" in local time.
export function localStamp(ms) {
  const d = new Date(ms)
  return (
    `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ` +
    `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}.${pad(d.getMilliseconds(), 3)}`
  )
}

// A value as CSV text: empty when missing, at most four decimals.
export const csvNumber = (v) => (Number.isNaN(v) ? '' : String(Math.round(v * 10000) / 10000))

export const CSV_HEADER = ['时间', '时间戳(毫秒)', '取样', ...SERIES.map((s) => s.column)]

// Every stored point, oldest first: local time, epoch milliseconds, "原始"
// for a snapshot as it came or "<n>秒均值" for a bucket (the link's column
// then holds its lowest value), then the series. CRLF line ends and a byte
// order mark, so spreadsheet programs on Windows read the Chinese header.
export function trendCsv(history) {
  const lines = [CSV_HEADER.join(',')]
  history.forEach((t, valueOf, step) => {
    const row = [localStamp(t), String(t), step === 0 ? '原始' : `${step / 1000}秒均值`]
    for (let k = 0; k < SERIES.length; k++) row.push(csvNumber(valueOf(k)))
    lines.push(row.join(','))
  })
  return '\ufeff' + lines.join('\r\n') + '\r\n'
}
