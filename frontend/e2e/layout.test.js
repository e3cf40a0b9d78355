// The window's layout at the program's own size (1200×820) and narrower:
// the header shows a full device UUID and server address, nothing in it
// overlaps, the overview's labels stay on one line clear of their values,
// and the log page's icon buttons have names. Screenshots of the overview,
// the switch dialog and the settings page at 1200 and 900 px wide go to
// frontend/test-results.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { startPanel, sleep } from './support/index.js'
import { connectAgent, choosePage, screenshot } from './pageHelpers.js'

// A standard device UUID and a typical server address.
const UUID = '3f2a9c1e-7b4d-4e8a-9f01-2c3d4e5f6a7b'
const AGENT = {
  connected: true,
  uuid: UUID,
  friendly_name: '三号产线 / Line 3',
  mq_address: 'mqtt.iot-cloud.example.com',
  mq_port: '8883',
  mq_token: 'token',
  mq_url: 'tls://mqtt.iot-cloud.example.com:8883',
  mq_connected: true,
  enable_compression: true,
  disable_offline_cache: false,
  offline_cache_limit: 10000,
  hostname: 'edge-gateway-01',
  ip_addresses: ['192.168.100.120', '10.20.30.40', 'fe80::1c2d:3e4f:5a6b:7c8d'],
  version: '2.3.1',
  goos: 'linux',
  goarch: 'mips64le',
  goversion: 'go1.20.4',
  build_date: '2024-03-05 07:08:09',
  start_time: '2024-03-06 10:11:12',
  cpu_model: 'Intel(R) Core(TM) i7-8565U CPU @ 1.80GHz',
  avg_load1: 0.52,
  avg_load5: 0.4,
  avg_load15: 0.33,
  used_memory: 7340032000,
  total_memory: 16777216000,
  used_memory_percent: 43.75,
  used_disk: 123456789012,
  total_disk: 512110190592,
  cmd_queue_length: 12,
  offline_queue_length: 3456,
  loglevel: 4,
  vnc_port: 5900,
  encoding: 'utf-8',
  mq_tls: true,
}
const SERVER = `${AGENT.mq_address}:${AGENT.mq_port}`

let env
let page
before(async () => {
  env = await startPanel({ viewport: { width: 1200, height: 820 } })
  page = env.page
  await connectAgent(env, AGENT)
})
after(() => env?.close())

// The boxes of the header's items and whether any text in them is cut.
const headerBoxes = () =>
  page.evaluate(() => {
    const header = document.querySelector('.app-header').getBoundingClientRect()
    const items = [...document.querySelectorAll('.mq-status > *:not(.el-overlay)')].filter((e) => e.offsetParent)
    return {
      header: { left: header.left, right: header.right, top: header.top, bottom: header.bottom },
      items: items.map((e) => {
        const r = e.getBoundingClientRect()
        const cut = [e, ...e.querySelectorAll('*')].some(
          (n) => n.scrollWidth > n.clientWidth + 0.5 && getComputedStyle(n).overflow !== 'visible',
        )
        return {
          test: e.dataset.test,
          text: e.innerText,
          left: r.left,
          right: r.right,
          top: r.top,
          bottom: r.bottom,
          cut,
        }
      }),
    }
  })

function assertNoOverlap(boxes, width) {
  const { header, items } = boxes
  for (const it of items) {
    assert.ok(
      it.left >= header.left - 0.5 && it.right <= header.right + 0.5,
      `${it.test} leaves the header at ${width}px`,
    )
    assert.ok(
      it.top >= header.top - 0.5 && it.bottom <= header.bottom + 0.5,
      `${it.test} leaves the header's height at ${width}px`,
    )
  }
  for (let i = 1; i < items.length; i++) {
    assert.ok(items[i].left >= items[i - 1].right, `${items[i - 1].test} and ${items[i].test} overlap at ${width}px`)
  }
}

test('the header shows a full UUID and server address at 1200×820; narrower, nothing overlaps', async () => {
  await page.setViewportSize({ width: 1200, height: 820 })
  await page.locator('[data-test=device]', { hasText: UUID }).waitFor()
  const wide = await headerBoxes()
  const device = wide.items.find((i) => i.test === 'device')
  const server = wide.items.find((i) => i.test === 'server')
  assert.equal(device.text, `设备UUID：${UUID}`)
  assert.equal(server.text, `服务器地址：${SERVER}`)
  assert.equal(device.cut, false, 'the UUID is cut at 1200px')
  assert.equal(server.cut, false, 'the server address is cut at 1200px')
  assertNoOverlap(wide, 1200)

  for (const width of [1100, 1000, 900, 800]) {
    await page.setViewportSize({ width, height: 820 })
    await sleep(100)
    const boxes = await headerBoxes()
    assertNoOverlap(boxes, width)
    // Whatever gives way keeps its full text as a tooltip.
    for (const it of boxes.items.filter((i) => i.cut)) {
      const title = await page.locator(`[data-test=${it.test}]`).getAttribute('title')
      assert.ok(title && it.text.endsWith(title), `${it.test} is cut without a tooltip at ${width}px`)
    }
  }
  await page.setViewportSize({ width: 1200, height: 820 })
})

test('overview labels stay on one line and clear of their values from 900px up', async () => {
  await choosePage(page, 'overview')
  await page.locator('.info-row', { hasText: '磁盘占用（合计）：' }).waitFor()
  for (const width of [900, 1000, 1200, 1600]) {
    await page.setViewportSize({ width, height: 820 })
    await sleep(100)
    const rows = await page.evaluate(() =>
      [...document.querySelectorAll('.info-row')].map((row) => {
        const label = row.querySelector('.label')
        const value = row.querySelector('.value')
        const lh = parseFloat(getComputedStyle(label).lineHeight)
        const l = label.getBoundingClientRect()
        const textRects = (() => {
          const range = document.createRange()
          range.selectNodeContents(label)
          return [...range.getClientRects()]
        })()
        return {
          label: label.innerText,
          lines: Math.round(l.height / lh),
          textRight: Math.max(...textRects.map((r) => r.right)),
          textLines: new Set(textRects.map((r) => Math.round(r.top))).size,
          valueLeft: value.getBoundingClientRect().left,
        }
      }),
    )
    assert.ok(rows.length >= 20)
    for (const r of rows) {
      assert.equal(r.textLines, 1, `"${r.label}" wraps at ${width}px`)
      assert.ok(
        r.valueLeft - r.textRight >= 4,
        `"${r.label}" touches its value at ${width}px (${r.valueLeft - r.textRight}px apart)`,
      )
    }
  }
  await page.setViewportSize({ width: 1200, height: 820 })
})

test('screenshots of the overview, the switch dialog and the settings page at 1200 and 900 px', async () => {
  env.bridge.pushJson('discovery', {
    orvane: [
      { role: 'orvane', uuid: UUID, address: '192.168.100.120', friendly_name: '三号产线' },
      { role: 'orvane', uuid: '9b8c7d6e-5f4a-4b3c-8d2e-1f0a9b8c7d6e', address: '192.168.100.121' },
    ],
  })
  for (const width of [1200, 900]) {
    await page.setViewportSize({ width, height: 820 })
    await choosePage(page, 'overview')
    await page.locator('.overview').waitFor()
    await sleep(200)
    await screenshot(page, `window-${width}-overview`)

    await page.locator('[data-test=switch]').click()
    const dialog = page.locator('.el-dialog', { hasText: 'Orvane地址' })
    await dialog.waitFor()
    await dialog.locator('[data-test=peer-select]').click()
    await page.locator('.el-select-dropdown__item').first().waitFor()
    await sleep(400)
    await screenshot(page, `window-${width}-switch-dialog`)
    await page.keyboard.press('Escape')
    await page.keyboard.press('Escape')
    await dialog.waitFor({ state: 'hidden' })

    await choosePage(page, 'settings')
    await page.locator('.settings-page').waitFor()
    await sleep(200)
    await screenshot(page, `window-${width}-settings`)
  }
  await page.setViewportSize({ width: 1200, height: 820 })
})

test('every icon-only log button has a tooltip and an accessible name', async () => {
  await choosePage(page, 'log')
  await page.locator('[data-test=log-terminal] .xterm').waitFor({ timeout: 10000 })
  const names = async () =>
    page.locator('.log-buttons button').evaluateAll((bs) =>
      bs.map((b) => ({
        cls: [...b.classList].find((c) => c.startsWith('log-')),
        title: b.title,
        name: b.getAttribute('aria-label'),
      })),
    )
  const first = await names()
  for (const b of first) {
    assert.ok(b.title, `${b.cls} has no tooltip`)
    assert.equal(b.name, b.title, `${b.cls}: the accessible name differs from the tooltip`)
  }
  assert.deepEqual(
    first.filter((b) => ['log-clear', 'log-zoom-in', 'log-zoom-out'].includes(b.cls)).map((b) => b.title),
    ['清空', '放大', '缩小'],
  )
  // The follow button says what it does and whether it is on.
  const follow = page.locator('.log-follow')
  assert.equal(await follow.getAttribute('aria-pressed'), 'true')
  await follow.click()
  assert.equal(await follow.getAttribute('aria-pressed'), 'false')
  await page.getByRole('button', { name: '跟随最新日志' }).waitFor()
  await follow.click()
})
