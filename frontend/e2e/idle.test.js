// The idle panel: the bridge keeps pushing what an idle agent reports (a
// snapshot and the workstation configuration twice a second, the peer table
// every second), mostly unchanged. In the window every change of the page is
// a new frame for the web engine to paint and composite, so a repeat must
// change nothing on any page, and nothing may animate on its own.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { startPanel, waitFor, sleep } from './support/index.js'
import { choosePage, connectAgent } from './pageHelpers.js'

const SNAPSHOT = {
  connected: true,
  app_version: 'v1.0.7',
  app_built_at: '',
  cpu_model: 'Cortex-A72',
  core_count: 4,
  avg_load1: 0.52,
  avg_load5: 0.4,
  avg_load15: 0.33,
  used_memory: 999999,
  total_memory: 16000000,
  used_memory_percent: 6.25,
  total_disk: 2000000,
  used_disk: 1000000,
  version: '2.3.1',
  git_commit: 'abc',
  build_date: '2024-03-05 07:08:09',
  start_time: '2024-03-06T10:11:12+08:00',
  ip_addresses: ['192.168.1.20', '10.0.0.5'],
  goos: 'linux',
  goarch: 'arm64',
  goversion: 'go1.20.4',
  hostname: 'edge-01',
  mq_connected: true,
  cmd_queue_length: 3,
  offline_queue_length: 0,
  uuid: 'dev-0001',
  enable_timesync: true,
  enable_compression: false,
  disable_offline_cache: false,
  offline_cache_limit: 10000,
  embedded_server: false,
  vnc_port: 5900,
  vnc_password: 'vnc-secret',
  mq_address: 'mq.example.com',
  mq_token: 'tok-secret',
  mq_port: '1883',
  mq_url: 'tls://mq.example.com:8883',
  mq_tls: true,
  loglevel: 4,
  encoding: 'utf-8',
  drop_storage: false,
  friendly_name: '一号产线',
  virtual_nodes: true,
  auto_update: false,
  data_logging: false,
}
const VNODES = { enabled: true, nodes: [{ id: '1', name: '工位一', uuid: 'w-1' }] }
const PEERS = {
  orvane: [
    { role: 'orvane', uuid: 'dev-0001', version: '2.3.1', address: '192.168.1.20', started_on: '2024-03-06T02:11:12Z' },
  ],
  'orvane-ui': [
    { role: 'orvane-ui', uuid: '', version: 'v1.0.7', address: '192.168.1.9', started_on: '2024-03-06T02:00:00Z' },
  ],
}

let env
let page
let feed = null

// The idle agent's stream, as the bridge sends it: each envelope a fresh
// text (parsed anew by the page), never a change of content.
function startFeed(snapshot = SNAPSHOT) {
  let tick = 0
  const send = () => {
    env.bridge.pushJson('stats', snapshot)
    env.bridge.pushJson('vnode_config', VNODES)
    if (tick++ % 2 === 0) env.bridge.pushJson('discovery', PEERS)
  }
  send()
  feed = setInterval(send, 500)
}
function stopFeed() {
  clearInterval(feed)
  feed = null
}

// Starts counting the page's DOM changes, each with the card or header item
// it happened in.
async function watchDom() {
  await page.evaluate(() => {
    window.__idleObserver?.disconnect()
    window.__idleChanges = []
    const where = (node) => {
      const el = node.nodeType === 1 ? node : node.parentElement
      const box = el?.closest('[data-card],[data-test],[data-page]')
      return box ? (box.dataset.card ?? box.dataset.test ?? box.dataset.page) : (el?.className ?? '?')
    }
    window.__idleObserver = new MutationObserver((records) => {
      for (const r of records) window.__idleChanges.push(`${r.type} ${r.attributeName ?? ''} in ${where(r.target)}`)
    })
    window.__idleObserver.observe(document, { subtree: true, childList: true, attributes: true, characterData: true })
  })
}
const domChanges = () => page.evaluate(() => window.__idleChanges.splice(0))
const runningAnimations = () =>
  page.evaluate(() =>
    document
      .getAnimations()
      .filter((a) => a.playState === 'running')
      .map((a) => `${a.animationName ?? a.transitionProperty ?? a.constructor.name} on ${a.effect?.target?.className}`),
  )

// Waits until a whole second passes without a DOM change (what a page does
// once after opening: fitting, fonts, first values), then watches `ms`.
async function changesWhileIdle(ms) {
  await watchDom()
  await waitFor(
    async () => {
      const seen = await domChanges()
      if (seen.length) return false
      await sleep(1000)
      return (await page.evaluate(() => window.__idleChanges.length)) === 0
    },
    20000,
    'the page to settle',
  )
  await domChanges()
  await sleep(ms)
  return domChanges()
}

before(async () => {
  env = await startPanel({ viewport: { width: 1400, height: 1000 } })
  page = env.page
  await connectAgent(env, SNAPSHOT)
  startFeed()
})
after(async () => {
  stopFeed()
  await env?.close()
})

for (const key of ['overview', 'log', 'vnodes', 'settings']) {
  test(`${key}: an idle agent's repeated envelopes change nothing on the page`, async () => {
    await choosePage(page, key)
    await page.locator(`[data-page-key=${key}].is-active`).waitFor({ timeout: 5000 })
    const changes = await changesWhileIdle(3000)
    assert.deepEqual(changes, [], 'DOM changes while every envelope repeated the last one')
    assert.deepEqual(await runningAnimations(), [], 'animations running on an idle page')
  })
}

test('overview: a changed value changes its own row and nothing else', async () => {
  await choosePage(page, 'overview')
  assert.deepEqual(await changesWhileIdle(1000), [])
  stopFeed()
  startFeed({ ...SNAPSHOT, used_memory: 2000000, used_memory_percent: 12.5 })
  await page
    .locator('[data-card=系统信息]', { hasText: '已使用 2.00 MB，共 16.00 MB (12.50%)' })
    .waitFor({ timeout: 5000 })
  await sleep(1500) // further repeats of the new value
  const changes = await domChanges()
  assert.ok(changes.length > 0, 'the new value was drawn without a DOM change')
  assert.deepEqual(
    [...new Set(changes)].filter((c) => !c.endsWith(' in 系统信息')),
    [],
    'changes outside the row that changed',
  )
  assert.deepEqual(await runningAnimations(), [])
})
