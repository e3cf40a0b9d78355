// The log page's scroll-back as plain text (at once, or in slices), the
// default name of a saved log and the find bar's match count.
import { rowText } from './logSearch.js'

// The terminal buffer as plain text: one line per row, rows that the
// terminal wrapped joined back into their line, trailing blanks dropped.
// Colours and other escapes never reach the buffer's text.
export function scrollbackText(buffer) {
  const reader = scrollbackReader(buffer)
  reader.read(Infinity)
  return reader.text()
}

// The same text read a slice of rows at a time, with a pause between slices
// (a scroll-back of 500,000 rows takes longer than the page may stand still;
// 20,000 rows a slice held a loaded machine's page still for 3 s, 2,000
// keep a slice to a fraction of a second).
// onProgress(done, total) after each slice.
export async function scrollbackTextInSlices(buffer, { rows = 2000, pause = nextTask, onProgress = () => {} } = {}) {
  const reader = scrollbackReader(buffer)
  while (!reader.done) {
    reader.read(rows)
    onProgress(reader.row, reader.total)
    if (!reader.done) await pause()
  }
  return reader.text()
}

export const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0))

// Reads the rows there were when it began, in order, `count` at a time.
function scrollbackReader(buffer) {
  const lines = []
  let current = ''
  const reader = {
    row: 0,
    total: buffer.length,
    get done() {
      return reader.row >= reader.total
    },
    read(count) {
      const end = Math.min(reader.total, reader.row + count)
      for (let i = reader.row; i < end; i++) {
        const row = buffer.getLine(i)
        if (!row) continue
        const joined = buffer.getLine(i + 1)?.isWrapped === true
        current += rowText(row, joined)
        if (!joined) {
          lines.push(current)
          current = ''
        }
      }
      reader.row = end
    },
    text() {
      if (current) lines.push(current)
      current = ''
      while (lines.length && lines[lines.length - 1] === '') lines.pop()
      return lines.length ? lines.join('\n') + '\n' : ''
    },
  }
  return reader
}

const pad = (n) => String(n).padStart(2, '0')

// Characters Windows refuses in a name, control characters and every white
// space character (as /\s/ has them), by code unit.
const ASCII_UNSAFE = new Uint8Array(128)
for (let c = 0; c <= 0x20; c++) ASCII_UNSAFE[c] = 1
for (const c of '\\/:*?"<>|\x7f') ASCII_UNSAFE[c.charCodeAt(0)] = 1
const WIDE_SPACES = new Set([0xa0, 0x1680, 0x2028, 0x2029, 0x202f, 0x205f, 0x3000, 0xfeff])
const unsafe = (c) => (c < 128 ? ASCII_UNSAFE[c] === 1 : (c >= 0x2000 && c <= 0x200a) || WIDE_SPACES.has(c))
const NAME_MAX = 64
const DOT = 0x2e
const UNDERSCORE = 0x5f
const edge = (c) => c === DOT || c === UNDERSCORE

// Anything a file name may not hold on Windows or here (separators,
// reserved and control characters, spaces) becomes "_", a run of them one
// "_"; dots and underscores at either end go; at most 64 characters stay.
// The agent's host name is outside input and must never choose a folder.
//
// One pass by code unit that stops once the name is complete: patterns
// anchored at the end would retry every run of dots inside the text from
// each of its characters, time growing with the square of the run's length.
export function fileNamePart(text) {
  const s = String(text ?? '')
  const name = []
  let more = false // a character other than "." and "_" follows a full name
  let i = 0
  while (i < s.length && !more) {
    let c = s.charCodeAt(i++)
    if (unsafe(c)) {
      while (i < s.length && unsafe(s.charCodeAt(i))) i++
      c = UNDERSCORE
    }
    if (name.length === 0 && edge(c)) continue
    if (name.length < NAME_MAX) name.push(c)
    // Full: only trailing dots and underscores could still shorten it.
    else more = !edge(c)
  }
  if (!more) while (name.length && edge(name[name.length - 1])) name.pop()
  return name.length ? String.fromCharCode(...name) : 'agent'
}

// Who a saved file is about: the agent's host name, or else its first address.
export function agentHost(status) {
  const ips = Array.isArray(status?.ip_addresses) ? status.ip_addresses : []
  return status?.hostname || ips.find((a) => typeof a === 'string' && a) || ''
}

// The local date and time of a saved file's name: 2026-12-17_10-00-00.
export function fileStamp(now = new Date()) {
  return (
    `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}` +
    `_${pad(now.getHours())}-${pad(now.getMinutes())}-${pad(now.getSeconds())}`
  )
}

// orvane-<agent host name or address>-<local date and time>.log
export function logFileName(status, now = new Date()) {
  return `orvane-${fileNamePart(agentHost(status))}-${fileStamp(now)}.log`
}

// "3/17" for the third of 17 matches; "0/0" for none. Beyond the
// highlighted limit the count reads "1000+", and a current match past it
// shows as "?".
export function matchCountText({ resultIndex, resultCount }, limit) {
  if (!resultCount) return '0/0'
  const total = resultCount >= limit ? `${limit}+` : String(resultCount)
  const current = resultIndex >= 0 ? String(resultIndex + 1) : '?'
  return `${current}/${total}`
}
