// Find in the log terminal's whole scroll-back, fast enough for every
// keystroke at 500,000 lines: a plain-text copy of the buffer (one entry per
// line, the rows the terminal wrapped joined) is kept in step with the
// terminal, reading only the rows written since the last look and dropping
// the rows the terminal let go off the top. A search is then one indexOf
// pass over that copy; only the matches in view are drawn.

const REFRESH_MS = 200 // after new lines, the matches are brought up to date
const MAX_WAIT_MS = 1000

export class LogSearch {
  constructor(term, { onResults = () => {}, colors = {} } = {}) {
    this.term = term
    this.onResults = onResults
    this.colors = colors
    this.lines = [] // { abs: absolute first row, rows: row count, text, lower }
    this.dropped = 0 // rows the terminal has let go off the top so far
    this.marker = null
    this.markerRow = 0
    this.markerLine = 0 // absolute row of the marked line
    this.needle = ''
    this.caseSensitive = false
    // Matches as flat pairs (line index, string offset) in a reused typed
    // array: a common text can match millions of times.
    this.pairs = new Int32Array(1 << 16)
    this.used = 0
    this.current = -1
    this.decorations = []
    this.rowCache = null // { line, starts } of the line placed last (see rowStarts)
    this.timer = null
    this.pendingSince = 0
    this.disposables = [
      term.onWriteParsed(() => this.scheduleRefresh()),
      term.onResize(() => this.scheduleRefresh(true)),
      term.onScroll(() => this.drawVisible()),
    ]
  }

  // `fn({ resultIndex, resultCount })` hears of every new result; null stops it.
  listen(fn) {
    this.onResults = fn ?? (() => {})
  }

  // Called when the find bar opens: the copy is made now, not at the first key.
  open() {
    this.sync()
  }

  dispose() {
    clearTimeout(this.timer)
    this.clear()
    this.marker?.dispose()
    for (const d of this.disposables) d.dispose()
  }

  // --- the plain-text copy ---

  reset() {
    this.lines = []
    this.dropped = 0
    this.marker?.dispose()
    this.marker = null
  }

  sync() {
    const buf = this.term.buffer.active
    if (this.marker) {
      if (this.marker.isDisposed || this.marker.line < 0) this.reset()
      else this.dropped += this.markerRow - this.marker.line
    }
    // Lines now above the buffer's top are gone.
    let first = 0
    while (first < this.lines.length && this.lines[first].abs - this.dropped < 0) first++
    if (first) this.lines.splice(0, first)
    // The line under the cursor, and everything after it, may still change:
    // read again from there, or from where the cursor was at the last look.
    let from = Math.min(buf.baseY + buf.cursorY, buf.length - 1)
    while (from > 0 && buf.getLine(from)?.isWrapped) from--
    if (this.marker) from = Math.min(from, Math.max(0, this.markerLine - this.dropped))
    while (this.lines.length && this.lines[this.lines.length - 1].abs - this.dropped >= from) this.lines.pop()
    const last = this.lines[this.lines.length - 1]
    let row = last ? last.abs - this.dropped + last.rows : 0
    while (row < buf.length) {
      const start = row
      let text = ''
      for (;;) {
        const line = buf.getLine(row)
        const next = buf.getLine(row + 1)
        const joined = next?.isWrapped === true
        text += line ? rowText(line, joined) : ''
        row++
        if (!joined) break
      }
      // Only the lower-case form is kept (half the memory); a case-sensitive
      // search reads the few candidate lines from the terminal again.
      const lower = text.toLowerCase()
      this.lines.push({
        abs: start + this.dropped,
        rows: row - start,
        lower: lower.length === text.length ? lower : text,
      })
    }
    // The cursor's line start, marked: the marker moves up as rows go off
    // the top, which tells how many went.
    let cursorLine = Math.min(buf.baseY + buf.cursorY, buf.length - 1)
    while (cursorLine > 0 && buf.getLine(cursorLine)?.isWrapped) cursorLine--
    this.marker?.dispose()
    this.marker = this.term.registerMarker(cursorLine - (buf.baseY + buf.cursorY))
    this.markerRow = cursorLine
    this.markerLine = cursorLine + this.dropped
  }

  // The text of a copied line, read from the terminal.
  lineText(line) {
    const buf = this.term.buffer.active
    const first = line.abs - this.dropped
    let text = ''
    for (let r = first; r < first + line.rows; r++) {
      const row = buf.getLine(r)
      if (row) text += rowText(row, r < first + line.rows - 1)
    }
    return text
  }

  // --- searching ---

  // A new text or case setting: every match, the newest one current.
  find(needle, caseSensitive) {
    this.needle = needle
    this.caseSensitive = caseSensitive
    this.search()
    this.current = this.count() - 1
    this.showCurrent(true)
  }

  count() {
    return this.used / 2
  }

  get matches() {
    return this.pairs
  }

  push(line, at) {
    if (this.used + 2 > this.pairs.length) {
      const grown = new Int32Array(this.pairs.length * 2)
      grown.set(this.pairs)
      this.pairs = grown
    }
    this.pairs[this.used++] = line
    this.pairs[this.used++] = at
  }

  search() {
    this.used = 0
    if (!this.needle) return
    this.sync()
    const lowered = this.needle.toLowerCase()
    const step = Math.max(1, lowered.length)
    const lines = this.lines
    for (let i = 0; i < lines.length; i++) {
      const hay = lines[i].lower
      let at = hay.indexOf(lowered)
      if (at === -1) continue
      if (this.caseSensitive) {
        const text = this.lineText(lines[i])
        at = text.indexOf(this.needle)
        while (at !== -1) {
          this.push(i, at)
          at = text.indexOf(this.needle, at + step)
        }
        continue
      }
      while (at !== -1) {
        this.push(i, at)
        at = hay.indexOf(lowered, at + step)
      }
    }
  }

  next() {
    if (!this.count()) return
    this.current = (this.current + 1) % this.count()
    this.showCurrent(true)
  }

  previous() {
    if (!this.count()) return
    this.current = (this.current - 1 + this.count()) % this.count()
    this.showCurrent(true)
  }

  // New lines (or a resize): the matches again, the current one kept where
  // it still exists; the view never moves.
  scheduleRefresh(resized = false) {
    if (resized) this.reset()
    // Once a search has begun, the copy follows the terminal in the
    // background (at least once a second during a flood), so a keystroke
    // reads only what arrived since.
    if (!this.marker && !this.needle) return
    const now = performance.now()
    if (this.timer !== null && now - this.pendingSince < MAX_WAIT_MS) clearTimeout(this.timer)
    else if (this.timer !== null) return
    if (this.timer === null) this.pendingSince = now
    this.timer = setTimeout(() => {
      this.timer = null
      if (!this.needle) {
        this.sync()
        return
      }
      const kept = this.currentKey()
      this.search()
      this.current = kept ? this.indexOf(kept) : -1
      if (this.current === -1 && this.count()) this.current = this.count() - 1
      this.showCurrent(false)
    }, REFRESH_MS)
  }

  currentKey() {
    if (this.current < 0 || this.current >= this.count()) return null
    const line = this.lines[this.matches[2 * this.current]]
    return { abs: line.abs, at: this.matches[2 * this.current + 1] }
  }

  indexOf({ abs, at }) {
    for (let k = 0; k < this.count(); k++) {
      const line = this.lines[this.matches[2 * k]]
      if (line.abs === abs && this.matches[2 * k + 1] === at) return k
    }
    return -1
  }

  clear() {
    this.needle = ''
    this.used = 0
    this.current = -1
    this.undraw()
    this.term.clearSelection()
    this.report()
  }

  report() {
    this.onResults({ resultIndex: this.current, resultCount: this.count() })
  }

  // --- showing ---

  // Buffer position (row, column, cells) of match k.
  place(k) {
    const line = this.lines[this.matches[2 * k]]
    const at = this.matches[2 * k + 1]
    const firstRow = line.abs - this.dropped
    const starts = this.rowStarts(line)
    const start = cellOf(this.term, firstRow, starts, at)
    const end = cellOf(this.term, firstRow, starts, at + this.needle.length)
    if (!start || !end) return null
    const cols = this.term.cols
    return { row: start.row, col: start.col, cells: (end.row - start.row) * cols + (end.col - start.col) }
  }

  // Where each row of a copied line starts in its text (and where the text
  // ends), read once per drawing: a line the terminal wrapped over
  // thousands of rows may hold thousands of matches, and placing each by
  // reading every row before it would take the square of that.
  rowStarts(line) {
    if (this.rowCache?.line === line) return this.rowCache.starts
    const buf = this.term.buffer.active
    const first = line.abs - this.dropped
    const starts = new Array(line.rows + 1)
    starts[0] = 0
    for (let r = 0; r < line.rows; r++) {
      const row = buf.getLine(first + r)
      starts[r + 1] = starts[r] + (row ? rowText(row, r < line.rows - 1).length : 0)
    }
    this.rowCache = { line, starts }
    return starts
  }

  showCurrent(scroll) {
    this.rowCache = null
    this.term.clearSelection()
    const p = this.current >= 0 ? this.place(this.current) : null
    if (p) {
      this.term.select(p.col, p.row, p.cells)
      const buf = this.term.buffer.active
      if (scroll && (p.row < buf.viewportY || p.row >= buf.viewportY + this.term.rows)) {
        this.term.scrollLines(p.row - buf.viewportY - Math.floor(this.term.rows / 2))
      }
    }
    this.drawVisible()
    this.report()
  }

  undraw() {
    for (const d of this.decorations) d.dispose()
    this.decorations = []
  }

  // Highlights for the matches in view (plus a screen above and below).
  drawVisible() {
    this.rowCache = null
    this.undraw()
    if (!this.count()) return
    const buf = this.term.buffer.active
    const top = buf.viewportY - this.term.rows
    const bottom = buf.viewportY + 2 * this.term.rows
    const cursorRow = buf.baseY + buf.cursorY
    // Matches are in buffer order: find the first line at or below `top`.
    let lo = 0
    let hi = this.count()
    while (lo < hi) {
      const mid = (lo + hi) >> 1
      const line = this.lines[this.matches[2 * mid]]
      if (line.abs - this.dropped + line.rows <= top) lo = mid + 1
      else hi = mid
    }
    // That line may begin above `top`: skip its matches that end there too.
    if (lo < this.count()) {
      const index = this.matches[2 * lo]
      const line = this.lines[index]
      const above = top - (line.abs - this.dropped)
      if (above > 0) {
        const from = this.rowStarts(line)[Math.min(above, line.rows)]
        hi = this.count()
        while (lo < hi) {
          const mid = (lo + hi) >> 1
          if (this.matches[2 * mid] === index && this.matches[2 * mid + 1] + this.needle.length <= from) lo = mid + 1
          else hi = mid
        }
      }
    }
    for (let k = lo; k < this.count(); k++) {
      const p = this.place(k)
      if (!p || p.row >= bottom) break
      const active = k === this.current
      let left = p.cells
      let row = p.row
      let col = p.col
      while (left > 0) {
        const width = Math.min(left, this.term.cols - col)
        const marker = this.term.registerMarker(row - cursorRow)
        if (marker) {
          const deco = this.term.registerDecoration({
            marker,
            x: col,
            width,
            backgroundColor: active ? this.colors.active : this.colors.match,
            layer: 'bottom',
          })
          if (deco) {
            deco.onRender((el) => el.classList.add(active ? 'log-find-active' : 'log-find-match'))
            this.decorations.push(deco)
          }
          this.decorations.push(marker)
        }
        left -= width
        row++
        col = 0
      }
    }
  }
}

// A row's text as the copy holds it: a row continued by the next keeps its
// full width, less a last cell never written (the gap a wide character
// left); the last row of a line drops its trailing blanks.
export function rowText(line, joined) {
  if (!joined) return line.translateToString(true)
  const last = line.length - 1
  const cell = last >= 0 ? line.getCell(last) : undefined
  const gap = cell !== undefined && cell.getChars() === '' && cell.getWidth() === 1
  return line.translateToString(false, 0, gap ? last : line.length)
}

// The cell where string offset `at` of a line (rows firstRow...) falls;
// `starts` says where each of its rows starts in the text. Rows that end
// before `at` are passed over without reading them.
function cellOf(term, firstRow, starts, at) {
  const buf = term.buffer.active
  const rows = starts.length - 1
  let lo = 0
  let hi = rows
  while (lo < hi) {
    const mid = (lo + hi) >> 1
    if (starts[mid + 1] < at) lo = mid + 1
    else hi = mid
  }
  for (let r = firstRow + lo; r < firstRow + rows; r++) {
    const line = buf.getLine(r)
    if (!line) return null
    const offset = starts[r - firstRow]
    const joined = r < firstRow + rows - 1
    const text = rowText(line, joined)
    let col = 0
    let i = 0
    while (col < line.length && i < text.length) {
      if (offset + i >= at) return { row: r, col }
      const cell = line.getCell(col)
      const width = cell ? cell.getWidth() : 1
      const chars = cell?.getChars() || ' '
      i += chars.length
      col += Math.max(1, width)
    }
    if (offset + text.length >= at && at - offset <= i) return { row: r, col }
  }
  return { row: firstRow + rows - 1, col: term.cols }
}
