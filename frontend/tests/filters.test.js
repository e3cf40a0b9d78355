import { describe, test, expect } from 'vitest'
import { formatDatetime, humanFileSize } from '../src/filters.js'

describe('humanFileSize', () => {
  test.each([
    [0, '0 B'],
    [999, '999 B'],
    [-999, '-999 B'],
    [1000, '1.00 kB'],
    [1500, '1.50 kB'],
    [999994, '999.99 kB'],
    [999999, '1.00 MB'],
    [16000000, '16.00 MB'],
    [-1500, '-1.50 kB'],
    [1e12, '1.00 TB'],
    [1e24, '1.00 YB'],
    [1e27, '1000.00 YB'],
  ])('%s gives %s', (bytes, text) => {
    expect(humanFileSize(bytes)).toBe(text)
  })
})

describe('formatDatetime', () => {
  const local = (y, mo, d, h, mi, s) => new Date(y, mo - 1, d, h, mi, s)
  const fmt = (date) => {
    const p = (n) => String(n).padStart(2, '0')
    return `${date.getFullYear()}-${p(date.getMonth() + 1)}-${p(date.getDate())} ${p(date.getHours())}:${p(date.getMinutes())}:${p(date.getSeconds())}`
  }

  test.each([
    ['2024-03-05 07:08:09', '2024-03-05 07:08:09'],
    ['2024-03-05T07:08:09', '2024-03-05 07:08:09'],
    ['2024/03/05 07:08:09', '2024-03-05 07:08:09'],
    ['2024-3-5 7:08:09', '2024-03-05 07:08:09'],
    ['2024-03-05 07:08:09.987654', '2024-03-05 07:08:09'],
    ['2024-03-05', '2024-03-05 00:00:00'],
    ['2024-12-31 23:59:59', '2024-12-31 23:59:59'],
  ])('zone-less %s is local time', (text, out) => {
    expect(formatDatetime(text)).toBe(out)
  })

  test('a text with a zone goes through the standard parser into local time', () => {
    expect(formatDatetime('2024-03-05T07:08:09Z')).toBe(fmt(new Date(Date.UTC(2024, 2, 5, 7, 8, 9))))
    expect(formatDatetime('2024-03-05T07:08:09+08:00')).toBe(fmt(new Date(Date.UTC(2024, 2, 4, 23, 8, 9))))
    expect(fmt(local(2024, 3, 5, 7, 8, 9))).toBe('2024-03-05 07:08:09')
  })

  test.each(['garbage', '', '2024-02-31 00:00:00', '2024-13-01', '2024-03-05 25:00:00', undefined])(
    '%s is Invalid Date',
    (text) => {
      expect(formatDatetime(text)).toBe('Invalid Date')
    },
  )
})

test('the test environment runs in a zone other than UTC', () => {
  expect(new Date(2024, 0, 1).getTimezoneOffset()).toBe(-480)
})
