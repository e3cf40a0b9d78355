// The overview's trends in Chromium against the scripted bridge: the charts
// fill from a scripted series (a missing section is a gap, the MQTT link a
// band with its drop), hovering reads the point's value and local time, the
// range switch and pause, drawing stops while the document is hidden, and a
// switch to another agent starts the history again. The page's clock is
// fixed at each snapshot so that every sample has a known time; the page
// runs in Asia/Shanghai so that local time differs from UTC.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { startPanel, waitFor, sleep } from './support/index.js'
import { connectAgent, screenshot } from './pageHelpers.js'
import { openZonedPage } from './zonedPage.js'

const T0 = Date.UTC(2026, 11, 17, 2, 0, 0) // 2026-12-17 10:00:00 in Shanghai
const BASE = {
  connected: true,
  hostname: 'edge-01',
  start_time: '2026-12-17 09:00:00',
  uuid: 'u-1',
  avg_load5: 0.4,
  avg_load15: 0.3,
  used_memory: 1000,
  total_memory: 4000,
  used_memory_percent: 25,
  used_disk: 50,
  total_disk: 200,
  mq_connected: true,
  offline_queue_length: 7,
}
const SYSTEM_KEYS = [
  'avg_load5',
  'avg_load15',
  'used_memory',
  'total_memory',
  'used_memory_percent',
  'used_disk',
  'total_disk',
]
// Sample i: load 0.i, the queue 100 + i (which the overview row shows, so
// the test knows the page took it); sample 4 lacks the host section, 6 and
// 7 have the link down.
function sample(i) {
  const s = { ...BASE, avg_load1: i / 10, cmd_queue_length: 100 + i, mq_connected: i !== 6 && i !== 7 }
  if (i === 4) {
    delete s.avg_load1
    for (const k of SYSTEM_KEYS) delete s[k]
  }
  return s
}

let env
let page
before(async () => {
  env = await startPanel({ viewport: { width: 1200, height: 820 } })
  page = await openZonedPage(env, { time: T0 - 1000 })
})
after(() => env?.close())

// The charts draw a frame at most every 10 s, when the pause ends: a wait
// longer than this with a sample in it would have seen a frame.
const DRAW_PAUSE_MS = 10000

const card = () => page.locator('[data-card=运行趋势]')
const queueRow = () => page.locator('.info-row', { hasText: '下发信息队列数：' }).locator('.value')

// Sends a snapshot stamped at `t` and waits until the page has taken it.
async function pushAt(t, snapshot) {
  await page.clock.setFixedTime(t)
  env.bridge.pushJson('stats', snapshot)
  await waitFor(
    async () => (await queueRow().innerText()) === `${snapshot.cmd_queue_length} 条数据待处理`,
    5000,
    `queue ${snapshot.cmd_queue_length}`,
  )
}

// The data a chart was last drawn with, and its scale.
const chartState = (key) =>
  page.locator(`[data-chart=${key}] .trend-plot`).evaluate((el) => ({
    data: el.uplot.data.map((col) => [...col]),
    min: el.uplot.scales.x.min,
    max: el.uplot.scales.x.max,
  }))
// What the card drew: { draws, points } (kept on its element, not in the DOM).
const trendStats = () => card().evaluate((el) => ({ ...el.trendStats }))
const draws = async () => (await trendStats()).draws
const pointsShown = (n) => waitFor(async () => (await trendStats()).points === n, 30000, `${n} points drawn`)
const readout = (key) => page.locator(`[data-chart=${key}] [data-test=trend-readout]`)

// Hovers the chart `key` at the time of point `i` of its data.
async function hoverPoint(key, i) {
  await page.locator(`[data-chart=${key}]`).scrollIntoViewIfNeeded()
  const pos = await page.locator(`[data-chart=${key}] .trend-plot`).evaluate((el, i) => {
    const u = el.uplot
    const r = u.over.getBoundingClientRect()
    return { x: r.left + u.valToPos(u.data[0][i], 'x'), y: r.top + r.height / 2 }
  }, i)
  await page.mouse.move(pos.x, pos.y)
}

// The colour of the MQTT band at the time of point `i`.
const bandColour = (i) =>
  page.locator('[data-chart=mqtt] .trend-plot').evaluate((el, i) => {
    const u = el.uplot
    const x = Math.round(u.valToPos(u.data[0][i], 'x', true)) + 1
    const y = Math.round(u.bbox.top + u.bbox.height / 2)
    const [r, g, b] = u.ctx.getImageData(x, y, 1, 1).data
    return `${r},${g},${b}`
  }, i)
const GREEN = '103,194,58'
const RED = '245,108,108'

test('the charts fill from the series: a missing section is a gap, the link drop shows in the band', async () => {
  await connectAgent(env, { ...BASE, cmd_queue_length: 99 })
  await card().waitFor()
  // A switch first, so that the history holds exactly the series below.
  await page.clock.setFixedTime(T0 - 500)
  env.bridge.push('connect', '', true)
  await page.locator('[data-test=trend-since]', { hasText: '自 12-17 09:59:59 起' }).waitFor()
  // A chart draws only while in view.
  await card().scrollIntoViewIfNeeded()
  for (let i = 0; i < 10; i++) await pushAt(T0 + i * 500, sample(i))
  await pointsShown(10)

  const load = await chartState('load')
  assert.deepEqual(
    load.data[0],
    Array.from({ length: 10 }, (_, i) => (T0 + i * 500) / 1000),
  )
  assert.deepEqual(load.data[1], [0, 0.1, 0.2, 0.3, null, 0.5, 0.6, 0.7, 0.8, 0.9])
  assert.deepEqual(load.data[2], [0.4, 0.4, 0.4, 0.4, null, 0.4, 0.4, 0.4, 0.4, 0.4])
  assert.deepEqual((await chartState('disk')).data[1], [25, 25, 25, 25, null, 25, 25, 25, 25, 25])
  assert.deepEqual((await chartState('cmdQueue')).data[1], [100, 101, 102, 103, 104, 105, 106, 107, 108, 109])
  assert.deepEqual((await chartState('mqtt')).data[1], [1, 1, 1, 1, 1, 1, 0, 0, 1, 1])
  assert.deepEqual(await Promise.all([2, 6, 7, 8].map(bandColour)), [GREEN, RED, RED, GREEN])

  // Hovering: the point's values and its local time, on every chart at once.
  await hoverPoint('load', 3)
  await readout('load').and(page.locator('[data-hovering=true]')).waitFor()
  assert.equal(await readout('load').innerText(), '12-17 10:00:01 1分钟 0.30 5分钟 0.40 15分钟 0.30')
  assert.equal(await readout('memory').innerText(), '12-17 10:00:01 已使用 25.00%')
  assert.equal(await readout('mqtt').innerText(), '12-17 10:00:01 已连接')
  await hoverPoint('mqtt', 6)
  await readout('load')
    .and(page.locator('[data-hovering=true]', { hasText: '10:00:03' }))
    .waitFor()
  assert.equal(await readout('mqtt').innerText(), '12-17 10:00:03 未连接')
  await hoverPoint('cmdQueue', 4)
  await readout('load')
    .and(page.locator('[data-hovering=true]', { hasText: '10:00:02' }))
    .waitFor()
  assert.equal(await readout('load').innerText(), '12-17 10:00:02 1分钟 — 5分钟 — 15分钟 —')
  assert.equal(await readout('cmdQueue').innerText(), '12-17 10:00:02 待处理 104 条')
  await card().scrollIntoViewIfNeeded()
  await screenshot(page, 'trends-hover')
  await page.mouse.move(5, 5)
  await waitFor(async () => (await readout('load').getAttribute('data-hovering')) === 'false', 5000, 'hover to end')
  assert.equal(await readout('load').textContent(), '')
  assert.deepEqual(page.pageErrors, [])
})

test('the range switch shows 5 minutes, 30 minutes or the whole session; silence is a gap', async () => {
  // Ten minutes later.
  const later = T0 + 10 * 60 * 1000
  await pushAt(later, sample(20))
  await pointsShown(1) // 5 minutes: only the newest sample
  let load = await chartState('load')
  assert.deepEqual([load.min, load.max], [(later - 300000) / 1000, later / 1000])
  assert.deepEqual(load.data[1], [2])

  await page.locator('[data-test=trend-range]').getByText('全部').click()
  await pointsShown(12) // ten samples, a gap, the newest
  load = await chartState('load')
  assert.deepEqual([load.min, load.max], [(T0 - 500) / 1000, later / 1000])
  assert.equal(load.data[1][10], null)
  assert.equal(load.data[1][11], 2)

  await page.locator('[data-test=trend-range]').getByText('30分钟').click()
  await waitFor(async () => (await chartState('load')).min === (T0 - 500) / 1000, 5000, 'the 30 minute range')
  await page.locator('[data-test=trend-range]').getByText('5分钟').click()
  await pointsShown(1)
})

test('pause keeps the charts as they are; going on draws what came meanwhile', async () => {
  const t = T0 + 10 * 60 * 1000 + 500
  await page.locator('[data-test=trend-pause]').click()
  await page.locator('[data-test=trend-pause][aria-pressed=true]', { hasText: '继续' }).waitFor()
  const before = await draws()
  await pushAt(t, sample(21))
  await pushAt(t + 500, sample(22))
  await sleep(DRAW_PAUSE_MS + 2000) // longer than the charts' drawing pause
  assert.equal(await draws(), before)
  assert.equal((await trendStats()).points, 1)

  await page.locator('[data-test=trend-pause]').click()
  await pointsShown(3)
  assert.deepEqual((await chartState('load')).data[1], [2, 2.1, 2.2])
})

test('a hidden document draws nothing; shown again, it catches up', async () => {
  const t = T0 + 10 * 60 * 1000 + 1500
  const setHidden = (hidden) =>
    page.evaluate((hidden) => {
      Object.defineProperty(document, 'hidden', { value: hidden, configurable: true })
      document.dispatchEvent(new Event('visibilitychange'))
    }, hidden)
  await setHidden(true)
  await sleep(2500) // let a draw already planned pass
  const before = await draws()
  await pushAt(t, sample(23))
  await sleep(DRAW_PAUSE_MS + 2000) // longer than the charts' drawing pause
  assert.equal(await draws(), before)
  await setHidden(false)
  await pointsShown(4)

  // Scrolled out of view a chart keeps its last frame; back in view it
  // draws the newest one.
  await page.locator('.app-main').evaluate((el) => (el.scrollTop = 0))
  await waitFor(
    async () =>
      !(await page.locator('[data-chart=load]').isVisible()) ||
      (await page.locator('[data-chart=load]').boundingBox()).y > 820,
    5000,
    'the chart out of view',
  )
  await pushAt(t + 500, sample(24))
  await pointsShown(5)
  assert.deepEqual((await chartState('load')).data[1], [2, 2.1, 2.2, 2.3])
  await card().scrollIntoViewIfNeeded()
  await waitFor(async () => (await chartState('load')).data[1].length === 5, 30000, 'the newest frame in view')
  assert.deepEqual((await chartState('load')).data[1], [2, 2.1, 2.2, 2.3, 2.4])
})

test('a switch to another agent clears the charts and says since when', async () => {
  const t = T0 + 11 * 60 * 1000
  await page.clock.setFixedTime(t)
  env.bridge.push('connect', '', true)
  await page.locator('[data-test=trend-since]', { hasText: '自 12-17 10:11:00 起' }).waitFor()
  await pointsShown(0)
  await pushAt(t + 500, { ...sample(30), hostname: 'edge-02' })
  await pointsShown(1)
  // A snapshot from another host (a restarted or another agent) starts
  // again as well.
  await pushAt(t + 1000, { ...sample(31), hostname: 'edge-03' })
  await page.locator('[data-test=trend-since]', { hasText: '自 12-17 10:11:01 起' }).waitFor()
  await waitFor(
    async () => (await chartState('load')).data[1].join() === '3.1',
    30000,
    'only the new agent in the chart',
  )
  assert.equal((await trendStats()).points, 1)
  assert.deepEqual(page.pageErrors, [])
})
