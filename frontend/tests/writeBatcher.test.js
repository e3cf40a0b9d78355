import { describe, test, expect } from 'vitest'
import { createWriteBatcher, SLICE_CHARS } from '../src/terminal/writeBatcher.js'

const isHigh = (c) => c >= 0xd800 && c <= 0xdbff
const isLow = (c) => c >= 0xdc00 && c <= 0xdfff

// A batcher on a hand-driven clock: `at(ms)` moves time on and runs the
// timers that fall due; `batches` lists what reached the terminal, with when.
function rig(gapMs = 50, options = {}) {
  let time = 0
  let timers = []
  const batches = []
  const batcher = createWriteBatcher((text) => batches.push([time, text]), {
    gapMs,
    now: () => time,
    setTimer: (fn, ms) => {
      const t = { due: time + ms, fn }
      timers.push(t)
      return t
    },
    clearTimer: (t) => {
      timers = timers.filter((x) => x !== t)
    },
    ...options,
  })
  const at = (ms) => {
    for (;;) {
      const next = timers.filter((x) => x.due <= ms).sort((x, y) => x.due - y.due)[0]
      if (!next) break
      timers = timers.filter((x) => x !== next)
      time = next.due
      next.fn()
    }
    time = ms
  }
  return { batcher, batches, at, timers: () => timers }
}

test.each([
  // [what happens: list of [time, chunk] writes, then a final time], expected batches
  ['a lone chunk goes over at once', [[0, 'a']], 100, [[0, 'a\n']]],
  [
    'chunks inside the gap wait and go over together, in order',
    [
      [0, 'a'],
      [10, 'b'],
      [20, 'c'],
    ],
    100,
    [
      [0, 'a\n'],
      [50, 'b\nc\n'],
    ],
  ],
  [
    'a chunk after a quiet gap goes over at once',
    [
      [0, 'a'],
      [60, 'b'],
    ],
    100,
    [
      [0, 'a\n'],
      [60, 'b\n'],
    ],
  ],
  [
    'a chunk exactly one gap later goes over at once',
    [
      [0, 'a'],
      [50, 'b'],
    ],
    100,
    [
      [0, 'a\n'],
      [50, 'b\n'],
    ],
  ],
  [
    'a flood goes over once per gap',
    [
      [0, '1'],
      [10, '2'],
      [49, '3'],
      [55, '4'],
      [99, '5'],
      [120, '6'],
    ],
    300,
    [
      [0, '1\n'],
      [50, '2\n3\n'],
      [100, '4\n5\n'],
      [150, '6\n'],
    ],
  ],
  ['an empty chunk is still a line', [[0, '']], 10, [[0, '\n']]],
])('%s', (_name, writes, end, want) => {
  const { batcher, batches, at } = rig()
  for (const [time, chunk] of writes) {
    at(time)
    batcher.write(chunk)
  }
  at(end)
  expect(batches).toEqual(want)
})

test('dispose drops what waits and cancels its timer', () => {
  const { batcher, batches, at, timers } = rig()
  batcher.write('a')
  at(10)
  batcher.write('b')
  expect(timers()).toHaveLength(1)
  batcher.dispose()
  expect(timers()).toHaveLength(0)
  at(1000)
  expect(batches).toEqual([[0, 'a\n']])
})

test.each([
  ['ASCII', 'x'.repeat(3 * SLICE_CHARS + 10), 4],
  ['a pair of surrogates across a slice boundary', 'a' + '😀'.repeat(2 * SLICE_CHARS), 5],
  ['exactly one slice', 'y'.repeat(SLICE_CHARS - 1), 1],
])('a large batch goes over in ordered slices, none too long, no pair split: %s', (_, chunk, count) => {
  const { batcher, batches } = rig()
  batcher.write(chunk)
  const slices = batches.map(([, text]) => text)
  expect(slices.join('')).toBe(chunk + '\n')
  expect(slices.length).toBe(count)
  for (const slice of slices) {
    expect(slice.length).toBeGreaterThan(0)
    expect(slice.length).toBeLessThanOrEqual(SLICE_CHARS)
    expect(isLow(slice.charCodeAt(0))).toBe(false)
    expect(isHigh(slice.charCodeAt(slice.length - 1))).toBe(false)
  }
})

describe('held while the page is hidden', () => {
  test('nothing goes over while held, also what a timer was due to bring; all of it at once on release', () => {
    const { batcher, batches, at, timers } = rig()
    batcher.write('a')
    at(10)
    batcher.write('b')
    batcher.hold()
    expect(timers()).toHaveLength(0)
    batcher.write('c')
    at(1000)
    expect(batches).toEqual([[0, 'a\n']])
    batcher.release()
    expect(batches).toEqual([
      [0, 'a\n'],
      [1000, 'b\nc\n'],
    ])
    // Released, it batches as before.
    at(1010)
    batcher.write('d')
    at(1100)
    expect(batches.at(-1)).toEqual([1050, 'd\n'])
  })

  test('a release with nothing held hands nothing over; one without a hold does nothing', () => {
    const { batcher, batches } = rig()
    batcher.release()
    batcher.hold()
    batcher.release()
    expect(batches).toEqual([])
  })

  test.each([
    ['within the bound, all is kept', ['ab', 'cd'], 6, 'ab\ncd\n'],
    ['past it, the oldest whole lines go', ['ab', 'cd', 'ef'], 7, 'cd\nef\n'],
    ['a line never goes in part', ['abcdef', 'gh'], 5, 'gh\n'],
  ])('%s', (_name, chunks, heldMaxChars, want) => {
    const { batcher, batches } = rig(50, { heldMaxChars })
    batcher.hold()
    for (const c of chunks) batcher.write(c)
    batcher.release()
    expect(batches.map(([, text]) => text).join('')).toBe(want)
  })

  test('dispose drops what is held', () => {
    const { batcher, batches } = rig()
    batcher.hold()
    batcher.write('a')
    batcher.dispose()
    batcher.release()
    expect(batches).toEqual([])
  })
})
