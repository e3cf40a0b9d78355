// Rules of the log page: zoom steps, the terminal's font size, the hint for a
// low log level and taking the queued chunks off in order.
import { blank } from './text.js'

// The zoom factor is held in tenths so that repeated steps do not drift.
export const ZOOM_MIN = 7
export const ZOOM_MAX = 15
export const ZOOM_START = 10
export const START_FONT_PX = 15

// The zoom after one step of `dir` (+1 in, -1 out); a step past a bound
// leaves it where it is.
export function stepZoom(tenths, dir) {
  const next = tenths + Math.sign(dir)
  return next < ZOOM_MIN || next > ZOOM_MAX ? tenths : next
}

// The terminal's font size: 15 px until the first zoom step, then the factor
// times the page's root font size.
export function terminalFontSize(tenths, rootFontPx, zoomed) {
  if (!zoomed) return START_FONT_PX
  return (tenths * rootFontPx) / 10
}

export const LOW_LEVEL_HINT = '当前日志等级较低，日志输出内容可能较少，如有需要请前往设置调整日志等级'

// Levels below INFO (4) leave little in the log; an unknown level says nothing.
export function needsLowLevelHint(level) {
  if (blank(level)) return false
  const n = Number(level)
  return Number.isFinite(n) && n < 4
}

// Takes every queued chunk off, oldest first, and hands each to `write`.
// Returns how many were written. An empty queue ends it; a failing take is
// treated as empty.
export function drainQueue(queue, takeOldest, write) {
  let written = 0
  while (queue.length > 0) {
    let chunk
    try {
      chunk = takeOldest()
    } catch {
      break
    }
    write(chunk)
    written++
  }
  return written
}

// The scroll-back: up to 500,000 lines, as long as they fit in a budget of
// bytes. The terminal keeps every row at the full width of the view, 12
// bytes a cell, plus about 640 bytes of its own per row (measured in the
// log benchmark), however little of the row a line uses, and it offers no
// way to keep a row at its used width. Bounded by lines alone, 500,000 rows
// of 113 columns held the page at 1.1 GB. So the budget decides: the wider
// the view, the fewer lines (about 210,000 at 113 columns). It leaves room
// under 1 GB for the rest of the page (about 175 MB), the find bar's copy
// of the text and what a flood holds while the view catches up.
export const SCROLLBACK_MAX_LINES = 500000
export const SCROLLBACK_BUDGET_BYTES = 400 * 1024 * 1024
export const CELL_BYTES = 12
export const ROW_BYTES = 640

export function scrollbackLines(cols) {
  const perRow = Math.max(1, Math.floor(cols) || 1) * CELL_BYTES + ROW_BYTES
  return Math.min(SCROLLBACK_MAX_LINES, Math.floor(SCROLLBACK_BUDGET_BYTES / perRow))
}
