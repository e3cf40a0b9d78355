// When the trend charts draw: at most one frame per pause, when the pause
// ends and a sample came meanwhile; nothing new, nothing drawn; nothing
// while paused or hidden, and what came meanwhile once shown again.
import { describe, test, expect, beforeEach, afterEach, vi } from 'vitest'
import { createDrawPacer } from '../src/trends/drawPacer.js'

const EVERY = 5000
let draws
let drawable
let pacer
beforeEach(() => {
  vi.useFakeTimers()
  draws = []
  drawable = true
  pacer = createDrawPacer({
    draw: () => draws.push(Date.now()),
    canDraw: () => drawable,
    every: () => EVERY,
  })
})
afterEach(() => {
  pacer.stop()
  vi.useRealTimers()
})

// Samples every 500 ms for `ms`, starting 500 ms from now.
function samplesFor(ms) {
  for (let t = 500; t <= ms; t += 500) {
    vi.advanceTimersByTime(500)
    pacer.sample()
  }
}

describe('the trend charts’ drawing pace', () => {
  test('the first sample draws at once; then one frame at the end of each pause', () => {
    const start = Date.now()
    pacer.sample()
    expect(draws).toEqual([start])
    samplesFor(12000)
    expect(draws.map((t) => t - start)).toEqual([0, EVERY, 2 * EVERY])
  })

  test('a sample within the pause is drawn when the pause ends, not before', () => {
    const start = Date.now()
    pacer.drawNow()
    vi.advanceTimersByTime(1000)
    pacer.sample()
    vi.advanceTimersByTime(EVERY - 1001)
    expect(draws).toHaveLength(1)
    vi.advanceTimersByTime(EVERY + 10000)
    expect(draws.map((t) => t - start)).toEqual([0, EVERY])
  })

  test('without a new sample nothing is drawn', () => {
    pacer.drawNow()
    vi.advanceTimersByTime(60000)
    expect(draws).toHaveLength(1)
    // The next sample after the quiet spell draws at once.
    pacer.sample()
    expect(draws).toHaveLength(2)
  })

  test('nothing is drawn while it cannot draw; shown again, what came is drawn at once', () => {
    pacer.drawNow()
    drawable = false
    samplesFor(20000)
    expect(draws).toHaveLength(1)
    drawable = true
    const shownAt = Date.now()
    pacer.shown()
    expect(draws).toHaveLength(2)
    expect(draws[1]).toBe(shownAt)
    // Shown again with nothing new: nothing to draw.
    pacer.shown()
    expect(draws).toHaveLength(2)
  })

  test('drawing at once starts the pause again; after stop nothing is drawn', () => {
    const start = Date.now()
    pacer.drawNow()
    samplesFor(3000)
    pacer.drawNow() // a new range, say
    samplesFor(6000)
    expect(draws.map((t) => t - start)).toEqual([0, 3000, 3000 + EVERY])
    pacer.stop()
    samplesFor(20000)
    pacer.drawNow()
    expect(draws).toHaveLength(3)
  })

  test('the pause between frames is asked for at every frame', () => {
    let every = 2000
    const paced = createDrawPacer({ draw: () => draws.push(Date.now()), canDraw: () => true, every: () => every })
    const start = Date.now()
    paced.drawNow()
    every = 8000
    for (let t = 0; t < 20000; t += 500) {
      vi.advanceTimersByTime(500)
      paced.sample()
    }
    paced.stop()
    expect(draws.map((t) => t - start)).toEqual([0, 2000, 10000, 18000])
  })
})
