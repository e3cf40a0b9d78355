// The log page's scroll-back as plain text, the default name of a saved log
// and the find bar's match count.
import { rowText } from './logSearch.js'

// The terminal buffer as plain text: one line per row, rows that the
// terminal wrapped joined back into their line, trailing blanks dropped.
// Colours and other escapes never reach the buffer's text.
export function scrollbackText(buffer) {
  const lines = []
  let current = ''
  for (let i = 0; i < buffer.length; i++) {
    const row = buffer.getLine(i)
    if (!row) continue
    const joined = buffer.getLine(i + 1)?.isWrapped === true
    current += rowText(row, joined)
    if (!joined) {
      lines.push(current)
      current = ''
    }
  }
  if (current) lines.push(current)
  while (lines.length && lines[lines.length - 1] === '') lines.pop()
  return lines.length ? lines.join('\n') + '\n' : ''
}

const pad = (n) => String(n).padStart(2, '0')

// Anything a file name may not hold on Windows or here (separators,
// reserved and control characters, spaces) becomes "_"; the agent's host
// name is outside input and must never choose a folder.
export function fileNamePart(text) {
  const safe = String(text ?? '')
    // eslint-disable-next-line no-control-regex -- control characters are among what must go
    .replace(/[\\/:*?"<>|\s\u0000-\u001f\u007f]+/g, '_')
    .replace(/^[._]+|[._]+$/g, '')
    .slice(0, 64)
  return safe || 'agent'
}

// orvane-<agent host name or address>-<local date and time>.log
export function logFileName(status, now = new Date()) {
  const ips = Array.isArray(status?.ip_addresses) ? status.ip_addresses : []
  const host = status?.hostname || ips.find((a) => typeof a === 'string' && a) || ''
  const stamp =
    `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}` +
    `_${pad(now.getHours())}-${pad(now.getMinutes())}-${pad(now.getSeconds())}`
  return `orvane-${fileNamePart(host)}-${stamp}.log`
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
