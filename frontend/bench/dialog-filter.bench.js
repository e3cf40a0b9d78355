// Benchmark: the agent switcher's filter with 1000 announced agents while a
// "discovery" envelope with all of them arrives every second.
//
//   cd frontend && npm run build && ../scripts/netns.sh node bench/dialog-filter.bench.js
//
// Per keystroke it prints the time from the key event (its timeStamp) to
// the end of the first frame after the last DOM change the key caused in
// Chromium (performance marks/measures "key"), plus the page's long tasks.
// Two runs: the table repeated unchanged every second (the usual case) and
// the table changing every second (one agent renamed per envelope).
// Figures are printed, not asserted. ROUNDS=n repeats the typing script.
import os from 'node:os'
import { startPanel, sleep } from '../e2e/support/index.js'

const PEERS = 1000
const ROUNDS = Number(process.env.ROUNDS ?? 2)
const SETTLE_MS = 300

const peers = Array.from({ length: PEERS }, (_, i) => ({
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

async function run(changing) {
const env = await startPanel()
const { page, bridge } = env
const pushDiscovery = () => bridge.pushJson('discovery', { orvane: peers, 'orvane-ui': null })
pushDiscovery()
let tick = 0
const ticker = setInterval(() => {
  if (changing) peers[tick++ % PEERS].friendly_name = `Renamed ${tick}`
  pushDiscovery()
}, 1000)

// In-page probe: key start times and the frame after the last DOM change.
await page.evaluate(() => {
  const w = window
  w.__bench = { longTasks: [] }
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) w.__bench.longTasks.push(e.duration)
  }).observe({ type: 'longtask', buffered: true })
  let keyNo = 0
  document.addEventListener(
    'keydown',
    (ev) => {
      keyNo++
      performance.mark(`key-start-${keyNo}`, { startTime: ev.timeStamp })
      w.__bench.current = keyNo
      w.__bench.painted = null
    },
    true,
  )
  new MutationObserver(() => {
    const n = w.__bench.current
    if (!n) return
    requestAnimationFrame(() =>
      setTimeout(() => {
        if (w.__bench.current !== n) return
        performance.clearMarks(`key-end-${n}`)
        performance.mark(`key-end-${n}`)
        w.__bench.painted = n
      }),
    )
  }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true })
})

await page.locator('[data-test=switch]').click()
await sleep(400)
await page.locator('[data-test=peer-select]').click()
await page.locator('.el-select-dropdown__item').first().waitFor()
await sleep(1500)
await page.evaluate(() => (window.__bench.longTasks = []))

const script = []
for (let r = 0; r < ROUNDS; r++) {
  for (const query of ['agent-01', '10.1.3.2', 'line 4']) {
    for (const ch of query) script.push(ch)
    for (let i = 0; i < query.length; i++) script.push('Backspace')
  }
}

const times = []
let unchanged = 0
for (const key of script) {
  await page.keyboard.press(key === ' ' ? 'Space' : key)
  await sleep(SETTLE_MS)
  const ms = await page.evaluate(() => {
    const n = window.__bench.current
    if (window.__bench.painted !== n) return null
    const m = performance.measure(`key-${n}`, `key-start-${n}`, `key-end-${n}`)
    return m.duration
  })
  if (ms === null) unchanged++
  else times.push(ms)
}
clearInterval(ticker)
const longTasks = await page.evaluate(() => window.__bench.longTasks)
const visible = await page.locator('.el-select-dropdown__item').count()
await env.close()

const sorted = [...times].sort((a, b) => a - b)
const q = (p) => sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))]
const f = (v) => (v === undefined ? '-' : v.toFixed(1))
console.log(`dialog filter, ${PEERS} agents, discovery envelope every 1 s (${changing ? 'table changing' : 'table unchanged'}), ${script.length} keystrokes`)
console.log(`per keystroke (key event to painted frame), ms: median ${f(q(0.5))}  p95 ${f(q(0.95))}  max ${f(sorted.at(-1))}  mean ${f(times.reduce((a, b) => a + b, 0) / times.length)}`)
console.log(`keystrokes without a DOM change: ${unchanged}; options rendered at the end (virtual list): ${visible}`)
console.log(`machine load average (1 min) at the end: ${os.loadavg()[0].toFixed(1)} on ${os.cpus().length} CPUs`)
console.log(`long tasks (>50 ms) during typing: ${longTasks.length}${longTasks.length ? `, max ${f(Math.max(...longTasks))} ms` : ''}`)
}

await run(false)
await run(true)
