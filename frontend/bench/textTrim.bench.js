// Text steps that see agent-controlled text, on input made to be slow: the
// log reader's trimming of trailing blanks and the saved log's file-name
// part. Prints the time of each case (best of a few runs) and checks the
// result. No browser, no network.
//
//   cd frontend && node bench/textTrim.bench.js
import { trimTrailing } from '../src/store/envelope.js'
import { fileNamePart } from '../src/terminal/logExport.js'

const MiB = 1024 * 1024
const RUNS = 5

function time(label, fn, check) {
  let best = Infinity
  let result
  for (let i = 0; i < RUNS; i++) {
    const t0 = performance.now()
    result = fn()
    best = Math.min(best, performance.now() - t0)
  }
  console.log(`${label}: ${best.toFixed(1)} ms${check(result) ? '' : '  (WRONG RESULT)'}`)
}

const spacesThenX = ' '.repeat(4 * MiB) + 'x'
time(
  'log chunk, 4 MiB of spaces then a letter',
  () => trimTrailing(spacesThenX),
  (r) => r === spacesThenX,
)
const spaces = ' '.repeat(4 * MiB)
time(
  'log chunk, 4 MiB of spaces only',
  () => trimTrailing(spaces),
  (r) => r === '',
)
const mixed = ' \t\r\n'.repeat(MiB) + 'x'
time(
  'log chunk, 4 MiB of mixed blanks then a letter',
  () => trimTrailing(mixed),
  (r) => r === mixed,
)
const chunks = [0, 1, 2].map((i) => ' '.repeat(200e3) + `x${i}` + ' '.repeat(100))
const blankChunks = [0, 1, 2].map(() => ' '.repeat(200e3))
time(
  'three log chunks of 200 KB spaces each',
  () => chunks.map(trimTrailing),
  (r) => r.every((c, i) => c.endsWith(`x${i}`) && c.length === 200e3 + 2),
)
time(
  'three log chunks of 200 KB, spaces only',
  () => blankChunks.map(trimTrailing),
  (r) => r.every((c) => c === ''),
)

const dots = 'a' + '.'.repeat(4 * MiB) + 'b'
time(
  'host name, 4 MiB of dots between letters',
  () => fileNamePart(dots),
  (r) => r === 'a' + '.'.repeat(63),
)
const separators = '/\\. _'.repeat((4 * MiB) / 4) + 'edge'
time(
  'host name, 4 MiB of separators then a name',
  () => fileNamePart(separators),
  (r) => r === 'edge',
)
const blanks = 'a' + ' '.repeat(4 * MiB) + 'b'
time(
  'host name, 4 MiB of spaces between letters',
  () => fileNamePart(blanks),
  (r) => r === 'a_b',
)
