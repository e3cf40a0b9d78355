// "导出诊断信息" in Chromium against the scripted bridge: the zip the page
// offers is unzipped here and read: every file present, the token and the
// VNC password nowhere in clear, the trend CSV's rows those of the scripted
// series, the log text that of the queue (page closed) or of the terminal
// (page open, compared with the log page's own save), and the notices of
// the browser's download and of a window host's save dialog.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import { unzipSync } from 'fflate'
import { startPanel, waitFor } from './support/index.js'
import { connectAgent, choosePage, terminalLines, notices } from './pageHelpers.js'
import { openZonedPage } from './zonedPage.js'

const T0 = Date.UTC(2026, 11, 17, 2, 0, 0) // 2026-12-17 10:00:00 in Shanghai
const TOKEN = 'tok-Zq8"secret'
const VNC = 'vnc-pw-77'
const AGENT = {
  connected: true,
  app_version: 'v1.0.7',
  app_built_at: '2026-12-01 08:00:00',
  hostname: 'edge/01',
  start_time: '2026-12-17 09:00:00',
  uuid: 'u-1',
  friendly_name: `line ${VNC}`,
  mq_token: TOKEN,
  vnc_password: VNC,
  mq_address: 'mq.example',
  mq_port: '8883',
  loglevel: 4,
  avg_load1: 0.5,
  avg_load5: 0.4,
  avg_load15: 0.3,
  used_memory_percent: 40,
  used_disk: 30,
  total_disk: 120,
  mq_connected: true,
  cmd_queue_length: 0,
  offline_queue_length: 5,
}
const SECRETS = [TOKEN, JSON.stringify(TOKEN).slice(1, -1), VNC]

let env
let page
before(async () => {
  env = await startPanel()
  page = await openZonedPage(env, { time: T0 - 1000 })
})
after(() => env?.close())

const decoder = new TextDecoder('utf-8', { ignoreBOM: true })
const queueRow = () => page.locator('.info-row', { hasText: '下发信息队列数：' }).locator('.value')

async function pushAt(t, snapshot) {
  await page.clock.setFixedTime(t)
  env.bridge.pushJson('stats', snapshot)
  await waitFor(
    async () => (await queueRow().innerText()) === `${snapshot.cmd_queue_length} 条数据待处理`,
    5000,
    `queue ${snapshot.cmd_queue_length}`,
  )
}

// Clicks the header's button and unzips what the page offers.
async function exportBundle() {
  const [download] = await Promise.all([page.waitForEvent('download'), page.locator('[data-test=diagnostics]').click()])
  const bytes = fs.readFileSync(await download.path())
  const files = Object.fromEntries(Object.entries(unzipSync(bytes)).map(([n, b]) => [n, decoder.decode(b)]))
  return { name: download.suggestedFilename(), files }
}

function assertNoSecret(name, files) {
  for (const secret of SECRETS) {
    assert.ok(!name.includes(secret), `the file name holds ${secret}`)
    for (const [file, text] of Object.entries(files)) assert.ok(!text.includes(secret), `${file} holds ${secret}`)
  }
}

test('the bundle: every file, secrets masked everywhere, the series as CSV, the queued log as plain text', async () => {
  await connectAgent(env, { ...AGENT, cmd_queue_length: 99 })
  await page.clock.setFixedTime(T0 - 500)
  env.bridge.push('connect', '', true) // the trend history starts here
  await page.locator('[data-test=trend-since]', { hasText: '09:59:59' }).waitFor()
  // Four snapshots; the second lacks the host section, the third has the link down.
  const series = [
    { ...AGENT, cmd_queue_length: 1, avg_load1: 0.5 },
    { connected: true, mq_connected: true, cmd_queue_length: 2, offline_queue_length: 6 },
    { ...AGENT, cmd_queue_length: 3, avg_load1: 0.75, mq_connected: false },
    { ...AGENT, cmd_queue_length: 4, avg_load1: 1.25 },
  ]
  for (let i = 0; i < series.length; i++) await pushAt(T0 + i * 500, series[i])
  // Log chunks wait in the queue while the log page is closed; colours and
  // a repeated secret among them.
  const chunks = ['\x1b[32mstarted\x1b[0m', `mqtt login with token ${TOKEN}`, '第三行\nfourth line']
  for (const c of chunks) env.bridge.push('log', c)
  await page.clock.setFixedTime(T0 + 5000)

  const { name, files } = await exportBundle()
  assert.equal(name, 'orvane-diagnostics-edge_01-2026-12-17_10-00-05.zip')
  assert.deepEqual(Object.keys(files).sort(), [
    'README.txt',
    'config.json',
    'log.txt',
    'panel.json',
    'peers.json',
    'stats.json',
    'trends.csv',
    'vnode_config.json',
  ])
  assertNoSecret(name, files)
  assert.match(files['README.txt'], /生成时间：2026-12-17 10:00:05\.000/)
  assert.deepEqual(JSON.parse(files['stats.json']), {
    ...series[3],
    mq_token: '******',
    vnc_password: '******',
    friendly_name: 'line ******',
  })
  const config = JSON.parse(files['config.json'])
  assert.equal(config.mq_token, '******')
  assert.equal(config.vnc_password, '******')
  assert.equal(config.mq_address, 'mq.example')
  assert.equal(JSON.parse(files['panel.json']).app_version, 'v1.0.7')
  assert.equal(files['log.txt'], 'started\nmqtt login with token ******\n第三行\nfourth line\n')

  const rows = files['trends.csv']
    .replace(/^\ufeff/, '')
    .trimEnd()
    .split('\r\n')
  assert.deepEqual(rows, [
    '时间,时间戳(毫秒),取样,CPU负载(1分钟),CPU负载(5分钟),CPU负载(15分钟),内存占用(%),磁盘占用(%),下发信息队列数(条),离线缓存数据(条),MQTT连接(1=已连接,0=未连接)',
    `2026-12-17 10:00:00.000,${T0},原始,0.5,0.4,0.3,40,25,1,5,1`,
    `2026-12-17 10:00:00.500,${T0 + 500},原始,,,,,,2,6,1`,
    `2026-12-17 10:00:01.000,${T0 + 1000},原始,0.75,0.4,0.3,40,25,3,5,0`,
    `2026-12-17 10:00:01.500,${T0 + 1500},原始,1.25,0.4,0.3,40,25,4,5,1`,
  ])
  await page.locator('.el-message', { hasText: `诊断信息已交给浏览器下载：${name}` }).waitFor()
  assert.deepEqual(page.pageErrors, [])
})

test('with the log page open the bundle holds the terminal scroll-back, as the log page saves it', async () => {
  await choosePage(page, 'log')
  await page.locator('[data-test=log-terminal] .xterm').waitFor({ timeout: 10000 })
  // Once the web font is in, the terminal is measured and fitted again
  // (its rows reflow): wait for that before comparing two reads.
  await page.locator('[data-test=log-terminal][data-font-ready=true]').waitFor({ timeout: 15000 })
  const lines = Array.from({ length: 300 }, (_, i) => `line ${i} \x1b[1m粗体\x1b[0m ${i % 50 === 0 ? TOKEN : ''}`)
  env.bridge.push('log', lines.join('\n'))
  await waitFor(async () => (await terminalLines(page))?.at(-1)?.startsWith('line 299'), 10000, 'the last line shown')

  const [saved] = await Promise.all([page.waitForEvent('download'), page.locator('.log-save').click()])
  const logText = fs.readFileSync(await saved.path(), 'utf8')
  const { name, files } = await exportBundle()
  assert.equal(files['log.txt'], logText.replaceAll(TOKEN, '******'))
  assert.match(files['log.txt'], /^line 0 粗体 \*\*\*\*\*\*\n/m)
  assert.match(files['README.txt'], /来源：日志页面的终端/)
  assertNoSecret(name, files)
})

test("in the window the host's save dialog takes the zip; its report is the notice", async () => {
  await page.evaluate(() => Object.defineProperty(window, 'orvaneHost', { value: { saves: true } }))
  const [download] = await Promise.all([page.waitForEvent('download'), page.locator('[data-test=diagnostics]').click()])
  const name = download.suggestedFilename()
  await page.evaluate(
    (n) =>
      window.dispatchEvent(
        new CustomEvent('orvane-save', { detail: { name: n, state: 'saved', path: `/home/user/${n}` } }),
      ),
    name,
  )
  await page.locator('.el-message', { hasText: `诊断信息已保存到 /home/user/${name}` }).waitFor()
  assert.ok((await notices(page)).some((t) => t.includes('诊断信息已保存到')))
})

test('the button stays whole inside the header from 800 px up', async () => {
  await page.locator('[data-page-key=overview]').click()
  for (const width of [1600, 1200, 1000, 900, 800]) {
    await page.setViewportSize({ width, height: 820 })
    await waitFor(
      async () => {
        const [header, button] = await Promise.all([
          page.locator('.app-header').boundingBox(),
          page.locator('[data-test=diagnostics]').boundingBox(),
        ])
        return button.x >= header.x && button.x + button.width <= header.x + header.width ? true : null
      },
      5000,
      `the button inside the header at ${width} px`,
    )
  }
  await page.setViewportSize({ width: 1200, height: 820 })
})
