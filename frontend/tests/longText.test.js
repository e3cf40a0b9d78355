import { describe, it, expect } from 'vitest'
import { Worker } from 'node:worker_threads'

// Agent text made to be slow: long runs of what a step trims, each ended by
// something it keeps (or not ended at all). A step that rescans a run from
// each of its characters needs minutes for these (hours for the 4 MiB ones);
// one pass needs milliseconds. Each call runs in a worker thread, so such a
// step fails the test at the runner's time limit instead of blocking it.
const MiB = 1024 * 1024
const run = (c, n) => c.repeat(n)
const LIMIT_MS = 60000

const RUNNER = `
const { parentPort, workerData } = require('node:worker_threads')
import(workerData.module).then((m) => parentPort.postMessage(m[workerData.fn](workerData.input)))
`

// fn(input) of the given source module, called in a worker thread.
function inWorker(module, fn, input) {
  return new Promise((resolve, reject) => {
    const href = new URL(module, import.meta.url).href
    const worker = new Worker(RUNNER, { eval: true, workerData: { module: href, fn, input } })
    worker.unref()
    worker.once('message', (value) => {
      resolve(value)
      worker.terminate()
    })
    worker.once('error', reject)
  })
}
const trimTrailing = (input) => inWorker('../src/store/envelope.js', 'trimTrailing', input)
const fileNamePart = (input) => inWorker('../src/terminal/logExport.js', 'fileNamePart', input)

describe('trimming trailing blanks of a log chunk', () => {
  it.each([
    ['1 MiB of spaces, then a letter', run(' ', MiB) + 'x', run(' ', MiB) + 'x'],
    ['1 MiB of spaces only', run(' ', MiB), ''],
    ['4 MiB of spaces, then a letter', run(' ', 4 * MiB) + 'x', run(' ', 4 * MiB) + 'x'],
    [
      'runs of tabs and breaks between letters',
      run('\t \r\n', 64 * 1024) + 'y' + run(' \v\f', 1000),
      run('\t \r\n', 64 * 1024) + 'y',
    ],
    [
      'three 200 KB runs of spaces',
      `${run(' ', 200e3)}a${run(' ', 200e3)}b${run(' ', 200e3)}`,
      `${run(' ', 200e3)}a${run(' ', 200e3)}b`,
    ],
    ['nothing to trim', 'line', 'line'],
    ['leading blanks stay', '  a \t\n', '  a'],
    ['other white space is kept', 'a\u00a0\u3000', 'a\u00a0\u3000'],
    ['empty', '', ''],
  ])('%s', { timeout: LIMIT_MS }, async (_, input, want) => {
    const got = await trimTrailing(input)
    expect(got.length).toBe(want.length)
    expect(got === want).toBe(true)
  })
})

describe('the file name part of a long host name', () => {
  it.each([
    ['1 MiB of dots, then a letter', run('.', MiB) + 'x', 'x'],
    ['1 MiB of dots and underscores only', run('._', MiB / 2), 'agent'],
    ['a letter, then 1 MiB of dots', 'x' + run('.', MiB), 'x'],
    ['1 MiB of dots and underscores between letters', 'a' + run('._', MiB / 2) + 'b', 'a' + run('._', 32).slice(0, 63)],
    ['1 MiB of spaces between letters', 'a' + run(' ', MiB) + 'b', 'a_b'],
    [
      'runs of dots inside and at both ends',
      run('.', MiB) + 'a' + run('.', MiB) + 'b' + run('_', MiB),
      'a' + run('.', 63),
    ],
    ['4 MiB of mixed separators, then a name', run('/\\. _', (4 * MiB) / 5) + 'edge', 'edge'],
  ])('%s', { timeout: LIMIT_MS }, async (_, input, want) => {
    expect(await fileNamePart(input)).toBe(want)
  })
})
