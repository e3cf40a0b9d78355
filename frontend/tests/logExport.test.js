import { describe, it, expect } from 'vitest'
import {
  scrollbackText,
  scrollbackTextInSlices,
  fileNamePart,
  logFileName,
  matchCountText,
} from '../src/terminal/logExport.js'

// A stand-in for the terminal's buffer: rows of cells, some continued by the
// next row. A cell is one character; '' is the second half of a wide
// character (width 0, no text of its own), null a cell never written.
function buffer(rows) {
  const lines = rows.map(({ cells, wrapped = false }) => ({
    isWrapped: wrapped,
    length: cells.length,
    getCell: (x) => ({ getChars: () => cells[x] ?? '', getWidth: () => (cells[x] === '' ? 0 : 1) }),
    translateToString(trimRight = false, start = 0, end = cells.length) {
      const text = cells
        .slice(start, end)
        .map((c) => (c === null ? ' ' : c))
        .join('')
      return trimRight ? text.replace(/\s+$/, '') : text
    },
  }))
  return { length: lines.length, getLine: (i) => lines[i] }
}
const row = (text, width = 8, wrapped = false) => ({
  cells: [...text.padEnd(width, '\0')].map((c) => (c === '\0' ? null : c)),
  wrapped,
})

const SCROLLBACKS = [
  ['empty buffer', [], ''],
  ['only blank rows', [row(''), row('')], ''],
  ['plain rows, trailing blanks dropped', [row('one  '), row('two'), row(''), row('')], 'one\ntwo\n'],
  ['a blank line inside is kept', [row('a'), row(''), row('b')], 'a\n\nb\n'],
  [
    'wrapped rows join into one line, their spaces kept',
    [row('abcd efg', 8), row('h end', 8, true), row('next')],
    'abcd efgh end\nnext\n',
  ],
  [
    'the gap a wide character left at a row end is not a space',
    [
      { cells: ['长', '', '长', '', '长', '', 'x', null] },
      { cells: ['长', '', ' ', 'e', 'n', 'd', null, null], wrapped: true },
    ],
    '长长长x长 end\n',
  ],
  [
    'a wide character that ends a row exactly loses nothing',
    [{ cells: ['a', 'b', 'c', 'd', 'e', 'f', '长', ''] }, row('gh', 8, true)],
    'abcdef长gh\n',
  ],
]

describe('scrollbackText', () => {
  it.each(SCROLLBACKS)('%s', (_, rows, want) => {
    expect(scrollbackText(buffer(rows))).toBe(want)
  })

  // Read in slices (one row each here, wrapped lines crossing slices), with
  // a pause and a progress report between them: the same text.
  it.each(SCROLLBACKS)('in slices: %s', async (_, rows, want) => {
    const progress = []
    let pauses = 0
    const text = await scrollbackTextInSlices(buffer(rows), {
      rows: 1,
      pause: async () => pauses++,
      onProgress: (done, total) => progress.push(`${done}/${total}`),
    })
    expect(text).toBe(want)
    expect(progress).toEqual(rows.map((_, i) => `${i + 1}/${rows.length}`))
    expect(pauses).toBe(Math.max(0, rows.length - 1))
  })
})

describe('file names', () => {
  it.each([
    ['edge-01', 'edge-01'],
    ['edge/01 gw', 'edge_01_gw'],
    ['..\\..\\windows\\system32', 'windows_system32'],
    ['a:b*c?"d"<e>|f', 'a_b_c_d_e_f'],
    ['设备一号', '设备一号'],
    ['\u0000\u001f', 'agent'],
    ['', 'agent'],
    ['x'.repeat(100), 'x'.repeat(64)],
  ])('%j gives %j', (input, want) => {
    expect(fileNamePart(input)).toBe(want)
  })

  const at = new Date(2026, 0, 2, 3, 4, 5) // local time
  it.each([
    ['host name', { hostname: 'edge-01', ip_addresses: ['10.0.0.1'] }, 'orvane-edge-01-2026-01-02_03-04-05.log'],
    [
      'address when no host name',
      { hostname: '', ip_addresses: ['192.168.1.20', '10.0.0.1'] },
      'orvane-192.168.1.20-2026-01-02_03-04-05.log',
    ],
    ['neither known', {}, 'orvane-agent-2026-01-02_03-04-05.log'],
    ['addresses null', { ip_addresses: null }, 'orvane-agent-2026-01-02_03-04-05.log'],
  ])('%s', (_, status, want) => {
    expect(logFileName(status, at)).toBe(want)
  })
})

describe('matchCountText', () => {
  it.each([
    [{ resultIndex: 2, resultCount: 17 }, '3/17'],
    [{ resultIndex: -1, resultCount: 0 }, '0/0'],
    [{ resultIndex: 0, resultCount: 1 }, '1/1'],
    [{ resultIndex: 999, resultCount: 1000 }, '1000/1000+'],
    [{ resultIndex: -1, resultCount: 1000 }, '?/1000+'],
  ])('%j gives %s', (r, want) => {
    expect(matchCountText(r, 1000)).toBe(want)
  })
})
