// The overview's trend history: samples from snapshots, gaps, folding into
// buckets beyond 30 minutes, the bound on memory, clearing, and what the
// charts and the CSV file read from it.
import { describe, test, expect } from 'vitest'
import {
  createTrendHistory,
  sampleOf,
  SERIES_KEYS,
  FINE_SPAN_MS,
  BUCKET_MS,
  GAP_MS,
} from '../src/rules/trendHistory.js'
import { chartColumns, trendCsv, rangeSpan, CSV_HEADER, localStamp } from '../src/rules/trendSeries.js'

const T0 = Date.UTC(2026, 11, 17, 2, 0, 0) // 10:00:00 in Asia/Shanghai (the tests' zone)

const FULL = {
  connected: true,
  avg_load1: 0.52,
  avg_load5: 0.4,
  avg_load15: 0.33,
  used_memory_percent: 43.75,
  used_disk: 25,
  total_disk: 200,
  mq_connected: true,
  cmd_queue_length: 12,
  offline_queue_length: 3456,
}
const col = (columns, key) => columns.cols[SERIES_KEYS.indexOf(key)]

describe('sampleOf', () => {
  test.each([
    ['a whole snapshot', FULL, [0.52, 0.4, 0.33, 43.75, 12.5, 12, 3456, 1]],
    ['the link down', { ...FULL, mq_connected: false }, [0.52, 0.4, 0.33, 43.75, 12.5, 12, 3456, 0]],
    [
      'no host section',
      { connected: true, mq_connected: true, cmd_queue_length: 0, offline_queue_length: 0 },
      [NaN, NaN, NaN, NaN, NaN, 0, 0, 1],
    ],
    [
      'no status section',
      { ...FULL, mq_connected: undefined, cmd_queue_length: undefined, offline_queue_length: undefined },
      [0.52, 0.4, 0.33, 43.75, 12.5, NaN, NaN, NaN],
    ],
    ['0 of 0 disk', { ...FULL, used_disk: 0, total_disk: 0 }, [0.52, 0.4, 0.33, 43.75, 0, 12, 3456, 1]],
    [
      'numbers as text, junk',
      { ...FULL, avg_load1: '1.5', avg_load5: 'x', avg_load15: null, cmd_queue_length: '' },
      [1.5, NaN, NaN, 43.75, 12.5, NaN, 3456, 1],
    ],
    ['not an object', null, [NaN, NaN, NaN, NaN, NaN, NaN, NaN, NaN]],
  ])('%s', (_, snapshot, want) => {
    expect(sampleOf(snapshot)).toEqual(want)
  })
})

describe('the history', () => {
  test('keeps every sample of the newest 30 minutes, a missing section as a gap, not a zero', () => {
    const h = createTrendHistory(T0)
    h.take(FULL, T0 + 500)
    h.take({ connected: false }, T0 + 1000) // the agent did not answer
    h.take({ ...FULL, avg_load1: 0.7, mq_connected: false }, T0 + 1500)
    const c = chartColumns(h)
    expect(c.x).toEqual([T0 / 1000 + 0.5, T0 / 1000 + 1, T0 / 1000 + 1.5])
    expect(col(c, 'load1')).toEqual([0.52, null, 0.7])
    expect(col(c, 'mqtt')).toEqual([1, null, 0])
    expect(col(c, 'offlineQueue')).toEqual([3456, null, 3456])
    expect(h.since).toBe(T0)
  })

  test('silence longer than a snapshot pause breaks the line', () => {
    const h = createTrendHistory(T0)
    h.take(FULL, T0)
    h.take(FULL, T0 + 500)
    h.take(FULL, T0 + 500 + GAP_MS + 1)
    const c = chartColumns(h)
    expect(c.x.length).toBe(4)
    expect(col(c, 'memory')).toEqual([43.75, 43.75, null, 43.75])
  })

  test('beyond 30 minutes samples fold into 10 s buckets: means, the link its lowest value', () => {
    const h = createTrendHistory(T0)
    // 20 samples in the first 10 s: load 0..19, the link down once.
    for (let i = 0; i < 20; i++) h.take({ ...FULL, avg_load1: i, mq_connected: i !== 7 }, T0 + i * 500)
    h.take(FULL, T0 + FINE_SPAN_MS + 10000) // pushes the first 10 s out of the fine span
    const c = chartColumns(h)
    expect(c.x[0]).toBe(T0 / 1000)
    expect(col(c, 'load1')[0]).toBe(9.5)
    expect(col(c, 'mqtt')[0]).toBe(0)
    // Then a gap (nothing came for half an hour), then the newest sample.
    expect(col(c, 'load1').slice(1)).toEqual([null, 0.52])
    expect(h.bucketMs).toBe(BUCKET_MS)
  })

  test('a day at two snapshots a second stays bounded and under 10 MB', () => {
    const h = createTrendHistory(T0)
    const day = 24 * 3600 * 1000
    let t = T0
    for (; t < T0 + day; t += 500) h.take({ ...FULL, avg_load1: (t - T0) / day }, t)
    expect(h.bytes).toBeLessThan(10 * 1024 * 1024)
    // The whole day is still there: raw samples for the last half hour,
    // buckets (merged once they ran out) before that.
    const c = chartColumns(h)
    expect(c.x[0]).toBe(T0 / 1000)
    expect(c.x.at(-1)).toBe((t - 500) / 1000)
    expect(h.size).toBeLessThan(8192 + 3601)
    expect(h.bucketMs).toBeGreaterThan(BUCKET_MS)
    // Means stay means after merging: the first bucket's load is near 0, rising.
    const load = col(c, 'load1').filter((v) => v !== null)
    expect(load[0]).toBeLessThan(0.001)
    expect(load.every((v, i) => i === 0 || v >= load[i - 1])).toBe(true)
  })

  test('merging buckets keeps sums and counts: means weighted by samples, gaps skipped', () => {
    const h = createTrendHistory(T0, { fineCapacity: 2, bucketCapacity: 2 })
    h.take({ ...FULL, avg_load1: 1 }, T0) // bucket 0
    h.take({ ...FULL, avg_load1: 3 }, T0 + 1000) // bucket 0
    h.take({ connected: false }, T0 + 10000) // bucket 1, no value
    h.take({ ...FULL, avg_load1: 8 }, T0 + 20000) // a third bucket: the two merge into 20 s
    h.take(FULL, T0 + 20500)
    h.take(FULL, T0 + 21000)
    expect(h.bucketMs).toBe(2 * BUCKET_MS)
    const c = chartColumns(h)
    expect(col(c, 'load1')[0]).toBe(2)
  })

  test('clearing forgets everything and says since when; a clock set back starts again', () => {
    const h = createTrendHistory(T0)
    h.take(FULL, T0 + 500)
    h.clear(T0 + 700)
    expect([h.size, h.since, h.newest]).toEqual([0, T0 + 700, null])
    h.take(FULL, T0 + 1000)
    h.take(FULL, T0 + 800) // the clock went back
    expect([h.size, h.since]).toEqual([1, T0 + 800])
  })
})

describe('ranges and CSV', () => {
  test.each([
    ['5m', T0, T0 + 3600e3, { from: T0 + 3300e3, to: T0 + 3600e3 }],
    ['30m', T0, T0 + 3600e3, { from: T0 + 1800e3, to: T0 + 3600e3 }],
    ['all', T0, T0 + 3600e3, { from: T0, to: T0 + 3600e3 }],
    ['5m', T0, T0 + 60e3, { from: T0, to: T0 + 60e3 }],
    ['all', T0, T0, { from: T0, to: T0 + 1000 }],
  ])('%s since %d at %d', (range, since, now, want) => {
    expect(rangeSpan(range, since, now)).toEqual(want)
  })

  test('CSV: a header, one row per point in local time, empty cells for gaps, buckets marked', () => {
    const h = createTrendHistory(T0, { fineCapacity: 2 })
    h.take(FULL, T0 + 500) // folded into a bucket by the third sample
    h.take({ connected: false }, T0 + 1000)
    h.take({ ...FULL, used_disk: 1, total_disk: 3, mq_connected: false }, T0 + 1500)
    const lines = trendCsv(h)
      .replace(/^\ufeff/, '')
      .split('\r\n')
    expect(lines.at(-1)).toBe('')
    expect(lines.slice(0, -1)).toEqual([
      CSV_HEADER.join(','),
      `2026-12-17 10:00:00.000,${T0},10秒均值,0.52,0.4,0.33,43.75,12.5,12,3456,1`,
      `2026-12-17 10:00:01.000,${T0 + 1000},原始,,,,,,,,`,
      `2026-12-17 10:00:01.500,${T0 + 1500},原始,0.52,0.4,0.33,43.75,33.3333,12,3456,0`,
    ])
    expect(localStamp(T0 + 61001)).toBe('2026-12-17 10:01:01.001')
  })
})
