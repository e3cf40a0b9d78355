// Large log chunks through the whole page: a scripted bridge sends chunks
// made to be slow (long runs of spaces) to the panel in Chromium with the
// log page open; prints the time from sending until the line after them is
// on screen, and the page's longest task meanwhile.
//
//   cd frontend && npx vite build && ../scripts/netns.sh node bench/logChunks.bench.js
import { ScriptedBridge, serveDist, launchChromium, waitFor, sleep } from '../e2e/support/index.js'

const KB = 1000
const MiB = 1024 * 1024

const CASES = [
  ['three chunks of 200 KB of spaces', () => [0, 1, 2].map(() => ' '.repeat(200 * KB))],
  ['three chunks of 200 KB of spaces, each ended by a letter', () => [0, 1, 2].map(() => ' '.repeat(200 * KB) + 'x')],
  ['one 4 MiB chunk of spaces', () => [' '.repeat(4 * MiB)]],
  ['one 4 MiB chunk of spaces ended by a letter', () => [' '.repeat(4 * MiB) + 'x']],
]

const probe = () => {
  window.__longest = 0
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__longest = Math.max(window.__longest, e.duration)
  }).observe({ type: 'longtask', buffered: true })
}

const bridge = new ScriptedBridge()
await bridge.start()
const site = await serveDist(undefined, { token: () => bridge.token })
const browser = await launchChromium()
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } })
  await context.addInitScript(probe)
  const page = await context.newPage()
  page.on('pageerror', (err) => console.error('page error:', String(err)))
  await page.goto(site.url)
  await bridge.waitForClients(1)
  bridge.pushJson('stats', { connected: true, uuid: 'bench', loglevel: 4 })
  await page.locator('[data-page-key=log]:not(.is-disabled)').waitFor()
  await page.locator('[data-page-key=log]').click()
  await page.locator('[data-test=log-terminal][data-font-ready=true]').waitFor({ timeout: 15000 })

  let n = 0
  for (const [label, chunks] of CASES) {
    const marker = `done-${n++}`
    const data = chunks()
    await page.evaluate(() => (window.__longest = 0))
    const t0 = performance.now()
    for (const chunk of data) bridge.push('log', chunk)
    bridge.push('log', marker)
    await waitFor(
      () =>
        page.evaluate((want) => {
          const b = document.querySelector('[data-test=log-terminal]').terminal.buffer.active
          for (let i = b.length - 1; i >= Math.max(0, b.length - 60); i--) {
            if (b.getLine(i).translateToString(true) === want) return true
          }
          return false
        }, marker),
      600000,
      label,
    )
    const ms = performance.now() - t0
    const longest = await page.evaluate(() => window.__longest)
    console.log(`${label}: shown after ${ms.toFixed(0)} ms, longest task ${longest.toFixed(0)} ms`)
    await sleep(500)
  }
} finally {
  await browser.close().catch(() => {})
  await site.close()
  await bridge.stop()
}
