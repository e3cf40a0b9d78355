// When the trend charts draw: at most one frame per pause (`every()` ms),
// when the pause ends, and only when a sample came since the last frame.
// The frame is drawn from a timer of its own, not in the task that takes a
// sample in: there it would be painted together with the overview's figures
// that the sample changes, and the window repaints one region spanning
// both (from the cards down to the charts), which costs more than two small
// ones. After a quiet spell (no sample when the pause ended) the next sample
// is drawn at once.
//
//   draw()     draws a frame from the newest history
//   canDraw()  false while paused or while the document is hidden
//   every()    ms from one frame to the next
export function createDrawPacer({ draw, canDraw, every, timers = globalThis }) {
  let due = true // the pause since the last frame is over
  let pending = false // a sample came since the last frame
  let timer = null
  let stopped = false

  function drawNow() {
    if (stopped) return
    if (timer !== null) timers.clearTimeout(timer)
    pending = false
    due = false
    draw()
    timer = timers.setTimeout(pauseOver, every())
  }

  function pauseOver() {
    timer = null
    if (pending && canDraw()) drawNow()
    else due = true
  }

  return {
    // A sample was taken into the history.
    sample() {
      pending = true
      if (due && canDraw()) drawNow()
    },
    // Draws at once: the user asked (a new range, going on after a pause)
    // or the charts were emptied.
    drawNow,
    // The document became visible: what came while hidden is drawn.
    shown() {
      if (pending && canDraw()) drawNow()
    },
    stop() {
      stopped = true
      if (timer !== null) timers.clearTimeout(timer)
      timer = null
    },
  }
}
