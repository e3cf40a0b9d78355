// "导出诊断信息" with a large log: prints the time from the click to the
// offered download, the zip's size against the log's, whether the zip was
// built in a worker, the progress the header showed, and the page's long
// tasks while it ran (the longest is how long the page stood still).
//
//   cd frontend && ../scripts/netns.sh npm run bench:diagnostics
//   BENCH_SOURCE=queue (default): the log page closed, 500 chunks of
//     BENCH_LINES_PER_CHUNK lines (default 1000: 500,000 lines) waiting in
//     the queue.
//   BENCH_SOURCE=terminal: the log page open, BENCH_LINES lines (default
//     200,000: about what a 1280 px wide terminal keeps) in its scroll-back.
//   BENCH_SETTLE_MS (default 10000): the pause after the log is in, before
//     the click.
import fs from 'node:fs'
import { unzipSync } from 'fflate'
import { ScriptedBridge, serveDist, launchChromium, waitFor, sleep } from '../e2e/support/index.js'

const SOURCE = process.env.BENCH_SOURCE ?? 'queue'
const PER_CHUNK = Number(process.env.BENCH_LINES_PER_CHUNK ?? 1000)
const LINES = SOURCE === 'queue' ? 500 * PER_CHUNK : Number(process.env.BENCH_LINES ?? 200000)

const line = (n) =>
  `\x1b[36m2026-12-16 01:00:00.${String(n % 1000).padStart(3, '0')}\x1b[0m \x1b[32mINFO\x1b[0m ` +
  `seq=${String(n).padStart(7, '0')} mqtt: published 12 points to device/4f1c/telemetry (queue 0) -> ok`

// Runs in the page before its scripts: long tasks.
const probe = () => {
  window.__bench = { longTasks: [] }
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__bench.longTasks.push({ start: e.startTime, duration: e.duration })
  }).observe({ type: 'longtask', buffered: true })
}

const mb = (bytes) => `${(bytes / 1e6).toFixed(1)} MB`

const bridge = new ScriptedBridge()
await bridge.start()
const site = await serveDist(undefined, { token: () => bridge.token })
const browser = await launchChromium()
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, acceptDownloads: true })
  await context.addInitScript(probe)
  const page = await context.newPage()
  page.on('pageerror', (err) => console.error('page error:', String(err)))
  await page.goto(site.url)
  await bridge.waitForClients(1)
  bridge.pushJson('stats', {
    connected: true,
    uuid: 'bench',
    hostname: 'bench-host',
    loglevel: 4,
    mq_token: 'bench-token-1234',
    vnc_password: 'bench-vnc-5678',
    mq_connected: true,
    cmd_queue_length: 0,
  })
  await page.locator('[data-page-key=log]:not(.is-disabled)').waitFor()

  const lastSeq = `seq=${String(LINES - 1).padStart(7, '0')}`
  if (SOURCE === 'queue') {
    for (let c = 0; c < 500; c++) {
      const chunk = []
      for (let i = 0; i < PER_CHUNK; i++) chunk.push(line(c * PER_CHUNK + i))
      bridge.push('log', chunk.join('\n'))
      if (c % 20 === 19) await sleep(50)
    }
    await waitFor(
      () =>
        page.evaluate((want) => {
          const log = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('log')
          const waiting = log.messages()
          return waiting.length === 500 && waiting.at(-1).includes(want)
        }, lastSeq),
      120000,
      'the last chunk queued',
    )
  } else {
    await page.locator('[data-page-key=log]').click()
    await page.locator('[data-test=log-terminal] .xterm').waitFor()
    for (let sent = 0; sent < LINES;) {
      const chunk = []
      for (let i = 0; i < 1000 && sent < LINES; i++) chunk.push(line(sent++))
      bridge.push('log', chunk.join('\n'))
      if (sent % 20000 === 0) await sleep(50)
    }
    await waitFor(
      () =>
        page.evaluate((want) => {
          const b = document.querySelector('[data-test=log-terminal]').terminal.buffer.active
          for (let i = b.length - 1; i >= Math.max(0, b.length - 5); i--) {
            if (b.getLine(i).translateToString(true).includes(want)) return true
          }
          return false
        }, lastSeq),
      600000,
      'the last line in the terminal',
    )
  }
  // Let the page finish what the log left it (the terminal's drawing).
  await sleep(Number(process.env.BENCH_SETTLE_MS ?? 10000))

  // Progress as the header shows it, sampled while the bundle is made.
  await page.evaluate(() => {
    window.__bench.longTasks = []
    window.__bench.progress = new Set()
    window.__bench.sampler = setInterval(() => {
      const text = document.querySelector('[data-test=diagnostics-progress] .el-progress__text')?.textContent
      if (text) window.__bench.progress.add(text.trim())
    }, 50)
  })
  const t0 = Date.now()
  const [download] = await Promise.all([page.waitForEvent('download'), page.locator('[data-test=diagnostics]').click()])
  const ms = Date.now() - t0
  const bytes = fs.readFileSync(await download.path())
  const result = await page.evaluate(() => {
    clearInterval(window.__bench.sampler)
    const tasks = window.__bench.longTasks
    return {
      progress: [...window.__bench.progress],
      longTasks: tasks.length,
      longestMs: tasks.reduce((m, t) => Math.max(m, t.duration), 0),
      worker: performance.getEntriesByType('resource').some((e) => /zip\.worker/.test(e.name)),
    }
  })
  const files = unzipSync(bytes)
  const log = new TextDecoder().decode(files['log.txt'])
  const logLines = log.split('\n').length - 1
  console.log(`log source: ${SOURCE === 'queue' ? 'the queue (log page closed)' : 'the terminal (log page open)'}`)
  console.log(
    `log in the bundle: ${logLines} lines, ${mb(files['log.txt'].length)} of text; last line ${log.includes(lastSeq) ? 'present' : 'MISSING'}`,
  )
  console.log(
    `bundle: ${download.suggestedFilename()}, ${mb(bytes.length)} zipped; built in a worker: ${result.worker ? 'yes' : 'no'}`,
  )
  console.log(`click to offered download: ${ms} ms`)
  console.log(`progress shown: ${result.progress.join(' ')}`)
  console.log(`long tasks meanwhile: ${result.longTasks}, longest ${result.longestMs.toFixed(0)} ms`)
} finally {
  await browser.close().catch(() => {})
  await site.close()
  await bridge.stop()
}
