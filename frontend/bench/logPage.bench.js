// Log page under load: a scripted bridge pushes coloured log lines at a fixed
// rate to the panel in Chromium with the log page open, then checks that
// every line arrived in order and prints the page's long tasks, the log
// queue's peak length and the page's memory (the renderer's resident size,
// peak and after a collection, and its JavaScript heap), before and after
// the find bar has made its copy of the scroll-back.
//
//   cd frontend && ../scripts/netns.sh npm run bench:log
//   BENCH_RATE=5000 BENCH_SECONDS=30 BENCH_LINES_PER_CHUNK=1 BENCH_WIDTH=1280 (defaults)
//   A full 500,000-line scroll-back: BENCH_SECONDS=110
import { ScriptedBridge, serveDist, launchChromium, waitFor, sleep } from '../e2e/support/index.js'
import { startRssSampler, jsHeap, mib } from './pageMemory.js'

const RATE = Number(process.env.BENCH_RATE ?? 5000) // lines per second
const SECONDS = Number(process.env.BENCH_SECONDS ?? 30)
const PER_CHUNK = Number(process.env.BENCH_LINES_PER_CHUNK ?? 1) // lines per "log" envelope
const WIDTH = Number(process.env.BENCH_WIDTH ?? 1280) // window width in CSS pixels
const TICK_MS = 10
const TOTAL = RATE * SECONDS

const line = (n) =>
  `\x1b[36m2026-12-16 01:00:00.${String(n % 1000).padStart(3, '0')}\x1b[0m \x1b[32mINFO\x1b[0m ` +
  `seq=${String(n).padStart(7, '0')} mqtt: published 12 points to device/4f1c/telemetry (queue 0) -> ok`

// Runs in the page before its scripts: long tasks and the queue's peak.
const probe = () => {
  window.__bench = { longTasks: [], maxQueue: 0 }
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__bench.longTasks.push({ start: e.startTime, duration: e.duration })
  }).observe({ type: 'longtask', buffered: true })
}

const bridge = new ScriptedBridge()
await bridge.start()
const site = await serveDist(undefined, { token: () => bridge.token })
const browser = await launchChromium()
try {
  const context = await browser.newContext({ viewport: { width: WIDTH, height: 800 } })
  await context.addInitScript(probe)
  const page = await context.newPage()
  page.on('pageerror', (err) => console.error('page error:', String(err)))
  await page.goto(site.url)
  await bridge.waitForClients(1)
  bridge.pushJson('stats', { connected: true, uuid: 'bench', loglevel: 4 })
  await page.locator('[data-page-key=log]:not(.is-disabled)').waitFor()
  await page.locator('[data-page-key=log]').click()
  await page.locator('[data-test=log-terminal] .xterm').waitFor()
  await sleep(1500) // font check and first fits settle
  // Queue sampling from the store, and a clean slate for long tasks.
  await page.evaluate(() => {
    const store = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('orvane')
    window.__bench.longTasks = []
    window.__bench.sampler = setInterval(() => {
      window.__bench.maxQueue = Math.max(window.__bench.maxQueue, store.messages.length)
    }, 20)
  })

  const rss = startRssSampler()
  const rssBefore = rss.now()
  console.log(`pushing ${TOTAL} lines: ${RATE} lines/s for ${SECONDS} s, ${PER_CHUNK} line(s) per envelope`)
  const t0 = Date.now()
  let sent = 0
  while (sent < TOTAL) {
    const due = Math.min(TOTAL, Math.floor(((Date.now() - t0) / 1000) * RATE))
    while (sent < due) {
      const n = Math.min(PER_CHUNK, due - sent)
      const chunk = []
      for (let i = 0; i < n; i++) chunk.push(line(sent + i))
      bridge.push('log', chunk.join('\n'))
      sent += n
    }
    await sleep(TICK_MS)
  }
  const pushSeconds = (Date.now() - t0) / 1000

  // Wait until the terminal holds the last line.
  const lastSeq = `seq=${String(TOTAL - 1).padStart(7, '0')}`
  const tEnd = Date.now()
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
    'the last line',
  )
  const drainMs = Date.now() - tEnd

  const result = await page.evaluate((total) => {
    clearInterval(window.__bench.sampler)
    const b = document.querySelector('[data-test=log-terminal]').terminal.buffer.active
    // The scroll-back may have let the oldest lines go: count from the first kept.
    let expected = -1
    let first = -1
    let outOfOrder = 0
    for (let i = 0; i < b.length; i++) {
      const m = /seq=(\d{7})/.exec(b.getLine(i).translateToString(true))
      if (!m) continue
      if (first === -1) first = expected = Number(m[1])
      if (Number(m[1]) !== expected) outOfOrder++
      expected = Number(m[1]) + 1
    }
    const tasks = window.__bench.longTasks
    const term = document.querySelector('[data-test=log-terminal]').terminal
    return {
      firstKept: first,
      rows: b.length,
      cols: term.cols,
      scrollback: term.options.scrollback,
      linesSeen: expected,
      outOfOrder,
      total,
      maxQueue: window.__bench.maxQueue,
      longTasks: tasks.length,
      longestMs: tasks.reduce((m, t) => Math.max(m, t.duration), 0),
      over100ms: tasks.filter((t) => t.duration > 100).length,
    }
  }, TOTAL)

  const shownSeconds = pushSeconds + drainMs / 1000
  console.log(`push phase: ${pushSeconds.toFixed(1)} s; last line shown ${drainMs} ms after the push ended`)
  console.log(`lines shown per second over the run: ${Math.round(TOTAL / shownSeconds)} (pushed at ${RATE})`)
  console.log(
    `lines in order: ${result.outOfOrder === 0 && result.linesSeen === TOTAL ? 'yes' : 'NO'} (${result.linesSeen}/${TOTAL}, ${result.outOfOrder} out of order, lines from ${result.firstKept} on kept)`,
  )
  console.log(`log queue peak while open: ${result.maxQueue} (cap 500)`)
  console.log(
    `long tasks: ${result.longTasks}, longest ${result.longestMs.toFixed(0)} ms, over 100 ms: ${result.over100ms}`,
  )

  const heap = await jsHeap(page, { collect: true })
  const settled = rss.now()
  console.log(
    `scroll-back: ${result.rows} rows of ${result.cols} columns (limit ${result.scrollback} + the screen), window ${WIDTH} px wide`,
  )
  console.log(
    `page memory: renderer resident ${mib(rssBefore)} before the push, peak ${mib(rss.peak())}, ` +
      `${mib(settled)} after a collection; JS heap ${mib(heap.used)} used of ${mib(heap.total)}`,
  )
  // The find bar copies the scroll-back's text once it opens.
  await page.locator('[data-test=log-terminal] .xterm').click()
  await page.keyboard.press('Control+f')
  await page.locator('[data-test=log-find] input').fill(lastSeq)
  await waitFor(
    async () => (await page.locator('[data-test=log-find-count]').textContent()) !== '0/0',
    60000,
    'find results',
  )
  const heapFind = await jsHeap(page, { collect: true })
  console.log(
    `with the find bar's copy: renderer resident ${mib(rss.now())}, peak ${mib(rss.peak())}; ` +
      `JS heap ${mib(heapFind.used)} used of ${mib(heapFind.total)}`,
  )
  rss.stop()
} finally {
  await browser.close().catch(() => {})
  await site.close()
  await bridge.stop()
}
