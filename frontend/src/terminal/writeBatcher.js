// Hands log chunks to the terminal in batches. A chunk is handed over at once
// when none was in the last `gapMs`; during a flood the chunks that follow
// are gathered, in order, and handed over together when that gap is up. The
// terminal then redraws about twenty times a second instead of on every
// frame, which is what lets it keep up with thousands of lines a second.
//
// `sink(text)` gets each batch: its chunks, each followed by a line break,
// in slices of at most SLICE_CHARS (a pair of surrogates is never split).
// The terminal parses each write whole but lets the page run between
// writes, so a 4 MiB chunk no longer holds the page for the whole of it.
// The clock and timers are the page's unless a test passes its own.
//
// hold() keeps everything written from the terminal (while the page is
// hidden, nothing is drawn); release() hands it over at once. What is held
// is bounded: past HELD_MAX_CHARS the oldest whole lines go, so a flood
// while the window is hidden cannot grow the page without end.
export const WRITE_GAP_MS = 50
export const SLICE_CHARS = 64 * 1024
export const HELD_MAX_CHARS = 16 * 1024 * 1024

const isLowSurrogate = (c) => c >= 0xdc00 && c <= 0xdfff

function sendInSlices(text, sink) {
  let at = 0
  do {
    let end = Math.min(text.length, at + SLICE_CHARS)
    if (end < text.length && isLowSurrogate(text.charCodeAt(end))) end--
    sink(text.slice(at, end))
    at = end
  } while (at < text.length)
}

export function createWriteBatcher(
  sink,
  {
    gapMs = WRITE_GAP_MS,
    now = () => performance.now(),
    setTimer = (fn, ms) => setTimeout(fn, ms),
    clearTimer = (id) => clearTimeout(id),
    heldMaxChars = HELD_MAX_CHARS,
  } = {},
) {
  let pending = ''
  let timer = null
  let lastFlush = -Infinity
  let held = false

  function flush() {
    timer = null
    lastFlush = now()
    const text = pending
    pending = ''
    sendInSlices(text, sink)
  }

  function cancelTimer() {
    if (timer !== null) clearTimer(timer)
    timer = null
  }

  // Keeps the newest whole lines of what is held, within the bound.
  function boundHeld() {
    if (pending.length <= heldMaxChars) return
    const cut = pending.indexOf('\n', pending.length - heldMaxChars - 1)
    pending = pending.slice(cut + 1)
  }

  return {
    write(chunk) {
      pending += chunk + '\n'
      if (held) return boundHeld()
      if (timer !== null) return
      const wait = lastFlush + gapMs - now()
      if (wait <= 0) flush()
      else timer = setTimer(flush, wait)
    },
    hold() {
      held = true
      cancelTimer()
    },
    release() {
      if (!held) return
      held = false
      if (pending !== '') flush()
    },
    // Drops what has not been handed over yet.
    dispose() {
      cancelTimer()
      pending = ''
    },
  }
}
