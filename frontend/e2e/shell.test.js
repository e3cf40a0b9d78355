// The shell against the scripted bridge: placeholders, live values, menu
// state, reconnection, notices and bad frames.
import { test, before, after, beforeEach } from 'node:test'
import assert from 'node:assert/strict'
import { startPanel, waitFor, sleep } from './support/index.js'

const FULL_STATS = {
  connected: true,
  app_version: 'v1.0.7',
  app_built_at: '',
  uuid: 'dev-0001',
  friendly_name: '一号产线',
  mq_address: 'mq.example.com',
  mq_port: 1883,
  mq_token: 'tok-SECRET-123',
  mq_url: 'tls://mq.example.com:8883',
  enable_compression: true,
  disable_offline_cache: false,
  offline_cache_limit: 10000,
  hostname: 'edge-01',
  ip_addresses: ['192.168.1.20', '10.0.0.5'],
  version: '2.3.1',
  goos: 'linux',
  goarch: 'arm64',
  goversion: 'go1.20.4',
  build_date: '2024-03-05 07:08:09',
  start_time: '2024/03/06 10:11:12',
  cpu_model: 'Cortex-A72',
  avg_load1: 0.52,
  avg_load5: 0.4,
  avg_load15: 0.333,
  used_memory: 999999,
  total_memory: 16000000,
  used_memory_percent: 6.25,
  used_disk: 0,
  total_disk: 0,
  mq_connected: true,
  cmd_queue_length: 0,
  offline_queue_length: 42,
  loglevel: 4,
}

let env
let page
before(async () => {
  env = await startPanel()
  page = env.page
})
after(() => env?.close())

const header = async () => ({
  device: await page.locator('[data-test=device]').innerText(),
  server: await page.locator('[data-test=server]').innerText(),
  mqtt: (await page.locator('[data-test=mqtt]').innerText()).replace(/\s+/g, ''),
  mqttDot: await page.locator('[data-test=mqtt] .status-dot').evaluate((e) => getComputedStyle(e).backgroundColor),
})
const link = async () => ({
  text: (await page.locator('[data-test=agent-link]').innerText()).trim(),
  dot: await page.locator('[data-test=agent-link] .status-dot').evaluate((e) => getComputedStyle(e).backgroundColor),
})
// Every overview row as [label, value, colour].
const overviewRows = () =>
  page
    .locator('.info-row')
    .evaluateAll((rows) =>
      rows.map((r) => [
        r.querySelector('.label').textContent,
        r.querySelector('.value').textContent,
        getComputedStyle(r.querySelector('.value')).color,
      ]),
    )
const menuDisabled = () =>
  page
    .locator('.el-menu-item')
    .evaluateAll((items) => items.map((i) => [i.textContent.trim(), i.classList.contains('is-disabled')]))
const GREY = 'rgb(153, 153, 153)'
const RED = 'rgb(255, 77, 77)'
const GREEN = 'rgb(75, 210, 143)'

async function expectPlaceholders() {
  assert.deepEqual(await header(), {
    device: '设备UUID：获取中',
    server: '服务器地址：获取中',
    mqtt: 'MQTT连接状态：未连接',
    mqttDot: RED,
  })
  assert.deepEqual(await link(), { text: '未连接到Orvane', dot: RED })
  const rows = await overviewRows()
  assert.equal(rows.length, 21)
  for (const [label, value, colour] of rows) {
    const placeholder = ['CPU型号：', 'CPU负载：', '内存状态：', '磁盘占用（合计）：'].includes(label)
      ? '未知'
      : '未连接'
    assert.deepEqual([label, value, colour], [label, placeholder, GREY])
  }
  assert.deepEqual(await menuDisabled(), [
    ['概览', false],
    ['运行日志', true],
    ['工位配置', true],
    ['设置', true],
  ])
  assert.equal(await page.locator('[data-test=app-version]').innerText(), '')
}

// Restarts the bridge if a test left it stopped, and waits for the page.
beforeEach(async () => {
  await env.bridge.start()
  await env.bridge.waitForClients(1, 10000)
})

test('page title and placeholders before the first snapshot', async () => {
  assert.equal(await page.title(), 'Orvane控制面板')
  await expectPlaceholders()
  assert.ok(page.consoleLines.includes('WebSocket connected'))
  assert.deepEqual(await page.evaluate(() => [localStorage.length, sessionStorage.length, document.cookie]), [0, 0, ''])
})

test('a snapshot fills header, sidebar and overview; menu entries enable', async () => {
  env.bridge.pushJson('stats', FULL_STATS)
  await page.locator('[data-test=device]', { hasText: 'dev-0001' }).waitFor()
  assert.deepEqual(await header(), {
    device: '设备UUID：dev-0001',
    server: '服务器地址：mq.example.com:1883',
    mqtt: 'MQTT连接状态：已连接',
    mqttDot: GREEN,
  })
  assert.deepEqual(await link(), { text: '已连接到Orvane', dot: GREEN })
  assert.equal(await page.locator('[data-test=app-version]').innerText(), 'v1.0.7')
  const values = Object.fromEntries((await overviewRows()).map(([l, v, c]) => [l, [v, c === GREY]]))
  assert.deepEqual(values, {
    '设备名称：': ['一号产线', false],
    '设备UUID：': ['dev-0001', false],
    '设备Token：': ['********', false],
    '服务器地址：': ['mq.example.com:1883', false],
    '启用加密：': ['是', false],
    '数据压缩：': ['已启用', false],
    '离线缓存：': ['已启用，最多缓存 10000 条', false],
    '主机名称：': ['edge-01', false],
    'IP地址列表：': ['192.168.1.20, 10.0.0.5', false],
    '软件版本：': ['2.3.1', false],
    '运行系统：': ['Linux', false],
    '硬件架构：': ['64位ARM架构', false],
    '编译器版本：': ['Go 1.20.4', false],
    '编译时间：': ['2024-03-05 07:08:09', false],
    '启动时间：': ['2024-03-06 10:11:12', false],
    'CPU型号：': ['Cortex-A72', false],
    'CPU负载：': ['0.52, 0.40, 0.33', false],
    '内存状态：': ['已使用 1.00 MB，共 16.00 MB (6.25%)', false],
    '磁盘占用（合计）：': ['已使用 0 B ，共 0 B (0.00%)', false],
    '下发信息队列数：': ['0 条数据待处理', false],
    '离线缓存数据：': ['42 条数据待上传', false],
  })
  assert.ok(!(await page.content()).includes('tok-SECRET-123'), 'the token is not in the page')
  assert.deepEqual(await menuDisabled(), [
    ['概览', false],
    ['运行日志', false],
    ['工位配置', false],
    ['设置', false],
  ])

  // A snapshot without the host statistics keeps the values last shown.
  env.bridge.pushJson('stats', { connected: false, uuid: 'dev-0001' })
  await page.locator('[data-test=agent-link]', { hasText: '未连接到Orvane' }).waitFor()
  const rows = Object.fromEntries((await overviewRows()).map(([l, v]) => [l, v]))
  assert.equal(rows['CPU型号：'], 'Cortex-A72')
  assert.deepEqual(
    (await menuDisabled()).map(([, d]) => d),
    [false, true, true, true],
  )
})

test('only the chosen page exists; a showing page stays when the agent link drops', async () => {
  env.bridge.pushJson('stats', { connected: true })
  await page.locator('[data-test=agent-link]', { hasText: '已连接到Orvane' }).waitFor()
  for (const [title, key] of [
    ['运行日志', 'LogConsole'],
    ['工位配置', 'VNodeSettings'],
    ['设置', 'Settings'],
  ]) {
    await page.locator('.el-menu-item', { hasText: title }).click()
    await page.locator(`[data-page=${key}]`).waitFor({ state: 'attached' })
    assert.equal(await page.locator('.info-card').count(), 0, 'the overview is gone')
  }
  env.bridge.pushJson('stats', { connected: false })
  await page.locator('[data-test=agent-link]', { hasText: '未连接到Orvane' }).waitFor()
  await sleep(100)
  assert.equal(await page.locator('[data-page=Settings]').count(), 1, 'the settings page stays')
  assert.ok(
    await page.locator('.el-menu-item', { hasText: '设置' }).evaluate((e) => e.classList.contains('is-disabled')),
  )
  await page.locator('.el-menu-item', { hasText: '概览' }).click()
  await page.locator('.info-card').first().waitFor()
  assert.equal(await page.locator('[data-page=Settings]').count(), 0)
})

test('bridge gone: placeholders, retries every 3 s; bridge back: reconnects and refills', async () => {
  env.bridge.pushJson('stats', FULL_STATS)
  await page.locator('[data-test=device]', { hasText: 'dev-0001' }).waitFor()
  const consoleFrom = page.consoleEntries.length

  await env.bridge.stop()
  await page.locator('[data-test=device]', { hasText: '获取中' }).waitFor()
  await expectPlaceholders()
  // Let a few attempts fail, then look at their spacing.
  await waitFor(
    () => page.consoleEntries.slice(consoleFrom).filter((e) => e.text === 'WebSocket reconnecting').length >= 3,
    12000,
    'three reconnection attempts',
  )
  const entries = page.consoleEntries.slice(consoleFrom)
  assert.equal(entries[0].text, 'WebSocket disconnected')
  const attempts = entries.filter((e) => e.text === 'WebSocket reconnecting').map((e) => e.time)
  const gaps = attempts.slice(1).map((t, i) => t - attempts[i])
  for (const gap of gaps) assert.ok(gap > 2700 && gap < 4500, `attempt spacing ${gap} ms`)
  assert.ok(attempts[0] - entries[0].time > 2700, 'first retry 3 s after the close')

  const before = env.bridge.connectionCount
  const back = Date.now()
  await env.bridge.start()
  await env.bridge.waitForClients(1, 5000)
  assert.ok(Date.now() - back < 4500, 'reconnected at the next attempt')
  assert.equal(env.bridge.connectionCount, before + 1)
  // Still placeholders until the next snapshot arrives.
  await sleep(200)
  assert.equal(await page.locator('[data-test=device]').innerText(), '设备UUID：获取中')
  env.bridge.pushJson('stats', FULL_STATS)
  await page.locator('[data-test=device]', { hasText: 'dev-0001' }).waitFor()
  assert.deepEqual(page.pageErrors, [])
})

test('replies give notices at the top centre for 3 s, as text, without a close button', async () => {
  const cases = [
    [['connect', '', true], 'info', '正在切换Orvane实例'],
    [['connect', 'dial tcp 10.0.0.9:10101: <i>refused</i>', false], 'error', 'dial tcp 10.0.0.9:10101: <i>refused</i>'],
    [['config', '', true], 'success', '配置已更新'],
    [['config', '未连接到Orvane', false], 'error', '未连接到Orvane'],
  ]
  for (const [[command, data, success], kind, text] of cases) {
    env.bridge.push(command, data, success)
    const msg = page.locator('.el-message', { hasText: text }).last()
    await msg.waitFor()
    const shown = await msg.evaluate((e) => ({
      classes: [...e.classList],
      text: e.querySelector('.el-message__content').textContent,
      html: e.querySelector('.el-message__content').innerHTML,
      top: getComputedStyle(e).top,
      closeButtons: e.querySelectorAll('.el-message__closeBtn').length,
      centre: Math.abs(e.getBoundingClientRect().left + e.getBoundingClientRect().width / 2 - innerWidth / 2) < 2,
    }))
    assert.ok(shown.classes.includes(`el-message--${kind}`), `${text}: ${shown.classes}`)
    assert.equal(shown.text, text)
    assert.equal(shown.closeButtons, 0)
    assert.ok(shown.centre)
    if (text.includes('<i>')) assert.ok(!shown.html.includes('<i>'), 'shown as text, not HTML')
  }
  // Gone again after about 3 s.
  await page.locator('.el-message').first().waitFor({ state: 'detached', timeout: 5000 })
})

test('the first notice sits 16 px below the top edge', async () => {
  await page
    .locator('.el-message')
    .last()
    .waitFor({ state: 'detached', timeout: 6000 })
    .catch(() => {})
  env.bridge.push('config', '', true)
  const msg = page.locator('.el-message', { hasText: '配置已更新' })
  await msg.waitFor()
  await sleep(800) // past the slide-in animation
  assert.equal(Math.round(await msg.evaluate((e) => e.getBoundingClientRect().top)), 16)
})

test('vnode_config replies: a notice for each answer to a save, none for the configuration; unknown commands only reach the console', async () => {
  await page
    .locator('.el-message')
    .last()
    .waitFor({ state: 'detached', timeout: 6000 })
    .catch(() => {})
  const consoleFrom = page.consoleEntries.length
  env.bridge.push('vnode_config', 'null', false)
  env.bridge.pushJson('vnode_config', { enabled: true, nodes: [] })
  env.bridge.push('foo', 'bar', false)
  await waitFor(
    () => page.consoleEntries.slice(consoleFrom).some((e) => e.text.startsWith('unknown message!!')),
    3000,
    'console line',
  )
  const entry = page.consoleEntries.slice(consoleFrom).find((e) => e.text.startsWith('unknown message!!'))
  assert.deepEqual(await entry.args[1].jsonValue(), { command: 'foo', success: false, data: 'bar' })
  await sleep(300)
  assert.equal(await page.locator('.el-message').count(), 0)

  env.bridge.push('vnode_config', '', true)
  env.bridge.push('vnode_config', '未连接到Orvane', false)
  await page.locator('.el-message--success', { hasText: '工位配置已保存' }).waitFor({ timeout: 3000 })
  await page.locator('.el-message--error', { hasText: '未连接到Orvane' }).waitFor({ timeout: 3000 })
  assert.equal(await page.locator('.el-message').count(), 2)
})

test('bad frames never break the page', async () => {
  env.bridge.pushJson('stats', { connected: true, uuid: 'still-here' })
  await page.locator('[data-test=device]', { hasText: 'still-here' }).waitFor()
  for (const raw of [
    'not json',
    '{"command":',
    '42',
    'null',
    '[]',
    '"str"',
    '{"command":"stats","data":"{broken"}',
    '{"command":"stats","data":"[1,2]"}',
    '{"command":"stats","data":{"uuid":"x"}}',
    '{"command":"discovery","data":"null"}',
    '{"command":"log","data":7}',
    '{"command":"vnode_config","data":"7"}',
  ]) {
    env.bridge.pushRaw(raw)
  }
  env.bridge.pushJson('stats', { connected: true, uuid: 'after-bad' })
  await page.locator('[data-test=device]', { hasText: 'after-bad' }).waitFor()
  assert.deepEqual(page.pageErrors, [])
  assert.equal(env.bridge.openClients, 1, 'the connection stayed up')
})
