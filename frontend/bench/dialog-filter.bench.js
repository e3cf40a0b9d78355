// Benchmark: the agent switcher's filter with 1000 announced agents while a
// "discovery" envelope with all of them arrives every second.
//
//   cd frontend && ../scripts/netns.sh npm run bench     (builds first)
//
// Per keystroke: the time from the key event (its timeStamp) to the end of
// the first frame in which the list shows the right result for the typed
// text (input value, visible options and their order, or the no-match text),
// as a performance measure in Chromium. Two runs: the table repeated
// unchanged every second (the usual case), and the table changing every
// second (one agent's started_on changes, so every envelope is new and the
// list is rebuilt, while the labels stay comparable). Also the page's long
// tasks. Figures are printed, not asserted; ROUNDS=n repeats the script.
import os from 'node:os'
import { startPanel, sleep } from '../e2e/support/index.js'

const PEERS = 1000
const ROUNDS = Number(process.env.ROUNDS ?? 2)
const TIMEOUT_MS = 3000

function makePeers() {
  return Array.from({ length: PEERS }, (_, i) => ({
    role: 'orvane',
    uuid: `agent-${String(i).padStart(4, '0')}`,
    version: 'v2.3.1',
    build_date: '2024-03-05',
    runtime: 'go1.20.4',
    address: `10.1.${Math.floor(i / 250)}.${(i % 250) + 1}`,
    platform: 'linux',
    arch: 'arm64',
    ...(i % 3 === 0 ? { friendly_name: `Line ${i % 50}` } : {}),
    started_on: '2024-03-05T07:08:09+08:00',
  }))
}

const label = (p) => `${p.uuid} (${p.address}) ${p.friendly_name ? `[${p.friendly_name}]` : ''}`

async function run(changing) {
  const peers = makePeers()
  const env = await startPanel()
  const { page, bridge } = env
  const pushDiscovery = () => bridge.pushJson('discovery', { orvane: peers, 'orvane-ui': null })
  pushDiscovery()
  let tick = 0
  const ticker = setInterval(() => {
    if (changing) peers[tick++ % PEERS].started_on = `2024-03-05T07:08:${String(tick % 60).padStart(2, '0')}+08:00`
    pushDiscovery()
  }, 1000)

  // In-page probe: marks the key event, then checks every frame whether the
  // list shows the result expected for the query.
  await page.evaluate((labels) => {
    const w = window
    w.__bench = { longTasks: [], labels, n: 0, done: 0 }
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) w.__bench.longTasks.push(e.duration)
    }).observe({ type: 'longtask', buffered: true })
    const shows = (query) => {
      const input = document.querySelector('.el-select__input')
      if (!input || input.value !== query) return false
      const want = labels.filter((l) => l.toLowerCase().includes(query.toLowerCase()))
      const items = [...document.querySelectorAll('.el-select-dropdown__item')].map((e) => e.textContent)
      if (want.length === 0) return items.length === 0 && !!document.querySelector('.el-select-dropdown__empty')
      return items.length > 0 && items.every((t, i) => t === want[i])
    }
    document.addEventListener(
      'keydown',
      (ev) => {
        const n = ++w.__bench.n
        performance.mark(`key-start-${n}`, { startTime: ev.timeStamp })
        const check = () => {
          if (w.__bench.n !== n) return
          if (!shows(w.__bench.query)) return requestAnimationFrame(check)
          setTimeout(() => {
            performance.mark(`key-end-${n}`)
            w.__bench.done = n
          })
        }
        requestAnimationFrame(check)
      },
      true,
    )
  }, peers.map(label))

  await page.locator('[data-test=switch]').click()
  await sleep(400)
  await page.locator('[data-test=peer-select]').click()
  await page.locator('.el-select-dropdown__item').first().waitFor()
  await sleep(1500)
  // Main-thread CPU time (not wall time, so less at the mercy of a busy
  // machine): first 10 s of envelopes alone, then the typing.
  const cdp = await page.context().newCDPSession(page)
  await cdp.send('Performance.enable')
  const threadTime = async () =>
    (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'ThreadTime').value * 1000
  const idle0 = await threadTime()
  await sleep(10000)
  const idleCpuPerSecond = ((await threadTime()) - idle0) / 10
  await page.evaluate(() => (window.__bench.longTasks = []))
  const typing0 = await threadTime()
  const typingStart = Date.now()

  const script = []
  for (let r = 0; r < ROUNDS; r++) {
    for (const query of ['agent-01', '10.1.3.2', 'line 4', 'zz']) {
      for (let i = 1; i <= query.length; i++) script.push([query[i - 1], query.slice(0, i)])
      for (let i = query.length - 1; i >= 0; i--) script.push(['Backspace', query.slice(0, i)])
    }
  }

  const times = []
  let timedOut = 0
  for (const [key, query] of script) {
    await page.evaluate((q) => (window.__bench.query = q), query)
    await page.keyboard.press(key === ' ' ? 'Space' : key)
    const n = await page.evaluate(() => window.__bench.n)
    // Wait inside the page (cheap timers), not by polling over the wire.
    await page.evaluate(
      ([k, limit]) =>
        new Promise((resolve) => {
          const end = performance.now() + limit
          const poll = () => (window.__bench.done === k || performance.now() > end ? resolve() : setTimeout(poll, 20))
          poll()
        }),
      [n, TIMEOUT_MS],
    )
    const ms = await page.evaluate(
      (k) =>
        window.__bench.done === k ? performance.measure(`key-${k}`, `key-start-${k}`, `key-end-${k}`).duration : null,
      n,
    )
    if (ms === null) timedOut++
    else times.push(ms)
    await sleep(120 + Math.random() * 80) // typing pace, not in step with the 1 s envelopes
  }
  const typingCpu = (await threadTime()) - typing0
  const typingSeconds = (Date.now() - typingStart) / 1000
  clearInterval(ticker)
  const longTasks = await page.evaluate(() => window.__bench.longTasks)
  await env.close()

  const sorted = [...times].sort((a, b) => a - b)
  const q = (p) => sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))]
  const f = (v) => (v === undefined ? '-' : v.toFixed(1))
  console.log(
    `dialog filter, ${PEERS} agents, discovery every 1 s (${changing ? 'table changing' : 'table unchanged'}), ${script.length} keystrokes`,
  )
  console.log(
    `  per keystroke, key event to painted result, ms: median ${f(q(0.5))}  p95 ${f(q(0.95))}  max ${f(sorted.at(-1))}  mean ${f(times.reduce((a, b) => a + b, 0) / times.length)}  (no result within ${TIMEOUT_MS} ms: ${timedOut})`,
  )
  console.log(
    `  long tasks (>50 ms) while typing: ${longTasks.length}${longTasks.length ? `, max ${f(Math.max(...longTasks))} ms` : ''}`,
  )
  console.log(
    `  main-thread CPU: ${f(idleCpuPerSecond)} ms per second with the dialog open and not typing; ` +
      `${f((typingCpu - idleCpuPerSecond * typingSeconds) / script.length)} ms per keystroke beyond that`,
  )
  console.log(`  machine load average (1 min): ${os.loadavg()[0].toFixed(1)} on ${os.cpus().length} CPUs`)
}

await run(false)
await run(true)
