// Hands log chunks to the terminal in batches. A chunk is handed over at once
// when none was in the last `gapMs`; during a flood the chunks that follow
// are gathered, in order, and handed over together when that gap is up. The
// terminal then redraws about twenty times a second instead of on every
// frame, which is what lets it keep up with thousands of lines a second.
//
// `sink(text)` gets each batch: its chunks, each followed by a line break.
// The clock and timers are the page's unless a test passes its own.
export const WRITE_GAP_MS = 50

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
    sink(text)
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
