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
export const WRITE_GAP_MS = 50
export const SLICE_CHARS = 64 * 1024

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
  } = {},
) {
  let pending = ''
  let timer = null
  let lastFlush = -Infinity

  function flush() {
    timer = null
    lastFlush = now()
    const text = pending
    pending = ''
    sendInSlices(text, sink)
  }

  return {
    write(chunk) {
      pending += chunk + '\n'
      if (timer !== null) return
      const wait = lastFlush + gapMs - now()
      if (wait <= 0) flush()
      else timer = setTimer(flush, wait)
    },
    // Drops what has not been handed over yet.
    dispose() {
      if (timer !== null) clearTimer(timer)
      timer = null
      pending = ''
    },
  }
}
