import { describe, it, expect } from 'vitest'
import {
  stepZoom,
  terminalFontSize,
  needsLowLevelHint,
  drainQueue,
  ZOOM_START,
  scrollbackLines,
  SCROLLBACK_MAX_LINES,
  SCROLLBACK_BUDGET_BYTES,
  CELL_BYTES,
  ROW_BYTES,
} from '../src/rules/log.js'

describe('stepZoom', () => {
  const run = (dir, times) => {
    const seen = []
    let z = ZOOM_START
    for (let i = 0; i < times; i++) seen.push((z = stepZoom(z, dir)))
    return seen
  }
  it('stops at 1.5 after five steps in', () => {
    expect(run(+1, 6)).toEqual([11, 12, 13, 14, 15, 15])
  })
  it('stops at 0.7 after three steps out', () => {
    expect(run(-1, 4)).toEqual([9, 8, 7, 7])
  })
})

describe('terminalFontSize', () => {
  it.each([
    [10, 16, false, 15],
    [10, 16, true, 16],
    [15, 16, true, 24],
    [7, 16, true, 11.2],
    [12, 20, true, 24],
  ])('zoom %i, root %i px, zoomed %s gives %f px', (tenths, root, zoomed, want) => {
    expect(terminalFontSize(tenths, root, zoomed)).toBeCloseTo(want, 10)
  })
})

describe('needsLowLevelHint', () => {
  it.each([
    [0, true],
    [2, true],
    [3, true],
    [4, false],
    [6, false],
    [undefined, false],
    [null, false],
    ['', false],
  ])('level %j gives %s', (level, want) => {
    expect(needsLowLevelHint(level)).toBe(want)
  })
})

describe('drainQueue', () => {
  it('writes every chunk oldest first and ends on an empty queue', () => {
    const queue = ['a', 'b', 'c']
    const out = []
    expect(
      drainQueue(
        queue,
        () => queue.shift(),
        (c) => out.push(c),
      ),
    ).toBe(3)
    expect(out).toEqual(['a', 'b', 'c'])
    expect(
      drainQueue(
        queue,
        () => queue.shift(),
        (c) => out.push(c),
      ),
    ).toBe(0)
  })
  it('stops when taking fails', () => {
    const queue = ['a']
    const out = []
    expect(
      drainQueue(
        queue,
        () => {
          throw new Error('empty')
        },
        (c) => out.push(c),
      ),
    ).toBe(0)
    expect(out).toEqual([])
  })
})

describe('scroll-back length', () => {
  const bytes = (cols, lines) => lines * (cols * CELL_BYTES + ROW_BYTES)
  it.each([
    [1, SCROLLBACK_MAX_LINES],
    [16, SCROLLBACK_MAX_LINES],
    [80, 262144],
    [113, 210135],
    [250, 115228],
    [1000, 33182],
  ])('%i columns: %i lines', (cols, lines) => {
    expect(scrollbackLines(cols)).toBe(lines)
  })

  it('keeps the rows within the byte budget at every width, fewer lines the wider the view', () => {
    let previous = Infinity
    for (let cols = 1; cols <= 2000; cols++) {
      const lines = scrollbackLines(cols)
      expect(bytes(cols, lines)).toBeLessThanOrEqual(SCROLLBACK_BUDGET_BYTES)
      expect(lines).toBeLessThanOrEqual(previous)
      // Not smaller than it has to be: one line more would not fit.
      if (lines < SCROLLBACK_MAX_LINES) expect(bytes(cols, lines + 1)).toBeGreaterThan(SCROLLBACK_BUDGET_BYTES)
      previous = lines
    }
  })

  it.each([[0], [NaN], [-5]])('a width of %s reads as one column', (cols) => {
    expect(scrollbackLines(cols)).toBe(SCROLLBACK_MAX_LINES)
  })
})
