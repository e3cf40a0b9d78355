// Find over a full log scroll-back: a scripted bridge fills the log page's
// terminal in Chromium with 500,000 coloured lines, then the find bar gets
// its text one keystroke at a time. Prints, per keystroke, the time from the
// input event to the match count on screen, and the time to build the saved
// text of the whole scroll-back.
//
//   cd frontend && ../scripts/netns.sh npm run bench:find
//   BENCH_LINES=500000 (default)
import { ScriptedBridge, serveDist, launchChromium, sleep, waitFor } from '../e2e/support/index.js'

const LINES = Number(process.env.BENCH_LINES ?? 500000)
const PER_CHUNK = 5000

// Every 1000th line reports a lost link, so "connection lost" has LINES/1000
// matches; "INFO" is on nearly every line (beyond the highlight limit).
const line = (n) =>
  n % 1000 === 500
    ? `\x1b[36m2026-12-16 01:00:00\x1b[0m \x1b[33mWARN\x1b[0m seq=${String(n).padStart(7, '0')} MQTT connection lost, caching records offline 连接断开`
    : `\x1b[36m2026-12-16 01:00:00\x1b[0m \x1b[32mINFO\x1b[0m seq=${String(n).padStart(7, '0')} mqtt: published 12 points to device/4f1c/telemetry (queue 0)`

// Texts typed one character at a time; each prefix is one keystroke.
const TYPED = ['connection lost', 'seq=0499500', '连接断开', 'INFO']

const bridge = new ScriptedBridge()
await bridge.start()
const site = await serveDist()
const browser = await launchChromium()
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } })
  const page = await context.newPage()
  page.on('pageerror', (err) => console.error('page error:', String(err)))
  await page.goto(site.url)
  await bridge.waitForClients(1)
  bridge.pushJson('stats', { connected: true, uuid: 'bench', loglevel: 4, hostname: 'bench-host' })
  await page.locator('[data-page-key=log]:not(.is-disabled)').waitFor()
  await page.locator('[data-page-key=log]').click()
  await page.locator('[data-test=log-terminal][data-font-ready=true]').waitFor({ timeout: 20000 })

  const t0 = Date.now()
  for (let start = 0; start < LINES; start += PER_CHUNK) {
    const chunk = []
    for (let n = start; n < Math.min(LINES, start + PER_CHUNK); n++) chunk.push(line(n))
    bridge.push('log', chunk.join('\n'))
    // Let the page keep up (the queue holds 500 chunks at most).
    if ((start / PER_CHUNK) % 20 === 19) await sleep(200)
  }
  const rowsIn = () =>
    page.evaluate(() => {
      const term = document.querySelector('[data-test=log-terminal]').terminal
      return term.buffer.active.length
    })
  await waitFor(async () => (await rowsIn()) >= LINES, 600000, `${LINES} rows in the terminal`)
  console.log(`scroll-back filled: ${await rowsIn()} rows in ${((Date.now() - t0) / 1000).toFixed(1)} s`)
  await sleep(1000)

  // Opening the bar makes the plain-text copy of the scroll-back.
  const to = Date.now()
  await page.keyboard.press('Control+f')
  const input = page.getByPlaceholder('查找日志')
  await input.waitFor()
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r))))
  console.log(`opening the find bar (copying the scroll-back): ${Date.now() - to} ms`)

  // One keystroke: the input's value grows by one character; the time runs
  // until the count on screen changes (or 2 s).
  const keystroke = (value) =>
    page.evaluate(
      (v) =>
        new Promise((resolve) => {
          const input = document.querySelector('.log-find-input input')
          const count = document.querySelector('[data-test=log-find-count]')
          const before = count.textContent
          const t = performance.now()
          const done = () => resolve({ ms: performance.now() - t, count: count.textContent })
          const mo = new MutationObserver(() => {
            mo.disconnect()
            done()
          })
          mo.observe(count, { childList: true, characterData: true, subtree: true })
          input.value = v
          input.dispatchEvent(new Event('input', { bubbles: true }))
          // A keystroke that leaves the count as it was ends after the next frame.
          requestAnimationFrame(() =>
            setTimeout(() => {
              if (count.textContent === before) {
                mo.disconnect()
                done()
              }
            }, 0),
          )
        }),
      value,
    )

  const all = []
  for (const text of TYPED) {
    await keystroke('')
    const rows = []
    for (let i = 1; i <= text.length; i++) {
      const r = await keystroke(text.slice(0, i))
      rows.push(`${JSON.stringify(text.slice(0, i))} ${r.ms.toFixed(1)} ms (${r.count})`)
      all.push(r.ms)
    }
    console.log(`typing ${JSON.stringify(text)}:\n  ${rows.join('\n  ')}`)
  }
  // The same while the agent keeps writing: a new line before each keystroke.
  const live = []
  await keystroke('')
  const liveText = 'connection lost'
  for (let i = 1; i <= liveText.length; i++) {
    bridge.push('log', line(LINES + i))
    await sleep(120)
    const r = await keystroke(liveText.slice(0, i))
    live.push(r.ms)
    all.push(r.ms)
  }
  console.log(
    `typing ${JSON.stringify(liveText)} with a new line before each keystroke: ${live.map((v) => v.toFixed(1)).join(', ')} ms`,
  )
  // Enter: the next match.
  const enter = await page.evaluate(() => {
    const input = document.querySelector('.log-find-input input')
    const t = performance.now()
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
    return performance.now() - t
  })
  all.sort((a, b) => a - b)
  const pct = (p) => all[Math.min(all.length - 1, Math.floor((p / 100) * all.length))].toFixed(1)
  console.log(
    `keystrokes: ${all.length}, median ${pct(50)} ms, p90 ${pct(90)} ms, max ${all.at(-1).toFixed(1)} ms (goal < 200 ms)`,
  )
  console.log(`Enter (next match): ${enter.toFixed(1)} ms`)

  // Saving: Ctrl+S until the browser has the file (text built, handed over).
  await page.keyboard.press('Escape')
  const ts = Date.now()
  const [download] = await Promise.all([
    page.waitForEvent('download', { timeout: 120000 }),
    page.keyboard.press('Control+s'),
  ])
  const handed = Date.now() - ts
  const file = await download.path()
  const { size } = await import('node:fs').then((fs) => fs.promises.stat(file))
  console.log(
    `save: ${handed} ms from Ctrl+S to the download (${(size / 1e6).toFixed(1)} MB, ${download.suggestedFilename()})`,
  )
} finally {
  await browser.close().catch(() => {})
  await site.close()
  await bridge.stop()
}
