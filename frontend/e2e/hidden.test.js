// A hidden window (minimised, covered, on another desktop) draws nothing:
// the page keeps taking in what the bridge pushes, and draws the latest of
// it once it shows again. The page is told it is hidden the way the browser
// tells it: document.visibilityState and a "visibilitychange" event.
import { test, before, after, beforeEach } from 'node:test'
import assert from 'node:assert/strict'
import { startPanel, waitFor, sleep } from './support/index.js'
import { openPage, terminalLines, waitForLines, notices } from './pageHelpers.js'

const AGENT = {
  connected: true,
  uuid: 'dev-1',
  friendly_name: '一号机',
  enable_timesync: true,
  enable_compression: false,
  disable_offline_cache: false,
  offline_cache_limit: 2048,
  virtual_nodes: true,
  encoding: 'utf-8',
  embedded_server: false,
  vnc_port: 5900,
  vnc_password: 'vnc-secret',
  mq_address: 'mq.example',
  mq_port: '1883',
  mq_token: 'token-secret',
  mq_url: 'tcp://mq.example:1883',
  mq_tls: false,
  loglevel: 4,
  data_logging: false,
  drop_storage: false,
  auto_update: true,
  hostname: 'box-a',
  start_time: '2024-03-06 10:11:12',
  used_memory: 999999,
  total_memory: 16000000,
  used_memory_percent: 6.25,
}

let env
before(async () => {
  env = await startPanel()
})
after(() => env?.close())
beforeEach(async () => {
  await env.reopen()
})

async function setHidden(hidden) {
  await env.page.evaluate((h) => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') })
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => h })
    document.dispatchEvent(new Event('visibilitychange'))
  }, hidden)
}

// Counts every change of the page's DOM from now on.
async function watchDom() {
  await env.page.evaluate(() => {
    window.__hiddenChanges = []
    new MutationObserver((records) => {
      for (const r of records) {
        const el = r.target.nodeType === 1 ? r.target : r.target.parentElement
        window.__hiddenChanges.push(`${r.type} ${r.attributeName ?? ''} in ${el?.className}`)
      }
    }).observe(document, { subtree: true, childList: true, attributes: true, characterData: true })
  })
}
const domChanges = () => env.page.evaluate(() => window.__hiddenChanges.splice(0))

const headerDevice = () => env.page.locator('[data-test=device]').innerText()

// Per page: what is pushed while hidden, and how the page shows it after.
const CASES = [
  {
    key: 'overview',
    push() {
      env.bridge.pushJson('stats', { ...AGENT, uuid: 'dev-2', used_memory: 2000000, used_memory_percent: 12.5 })
    },
    async shown() {
      await env.page
        .locator('[data-card=系统信息]', { hasText: '已使用 2.00 MB，共 16.00 MB (12.50%)' })
        .waitFor({ timeout: 5000 })
    },
  },
  {
    key: 'settings',
    // Another agent's configuration replaces the form (the page's watchers
    // run once the page shows).
    push() {
      env.bridge.pushJson('stats', { ...AGENT, uuid: 'dev-2', hostname: 'box-b', friendly_name: '二号机' })
    },
    async shown() {
      const name = env.page.locator('.settings-form input[name=friendly_name]')
      await waitFor(async () => (await name.inputValue()) === '二号机', 5000, "the new agent's form")
    },
  },
  {
    key: 'vnodes',
    // A switch, then the new agent's list: the page takes it, and the
    // switch's notice waits for the window.
    push() {
      env.bridge.push('connect', '', true)
      env.bridge.pushJson('stats', { ...AGENT, uuid: 'dev-2', hostname: 'box-b' })
      env.bridge.pushJson('vnode_config', { enabled: true, nodes: [{ id: '7', name: '七', uuid: 'u-7' }] })
    },
    async shown() {
      const id = env.page.locator('.node-card .node-id input')
      await waitFor(async () => (await id.count()) === 1 && (await id.inputValue()) === '7', 5000, 'the new list')
      await waitFor(async () => (await notices(env.page)).includes('正在切换Orvane实例'), 5000, 'the held notice')
    },
  },
  {
    key: 'log',
    push() {
      for (const c of ['while hidden 1', 'while hidden 2']) env.bridge.push('log', c)
      env.bridge.pushJson('stats', { ...AGENT, uuid: 'dev-2' })
    },
    async shown() {
      await waitForLines(env.page, ['before', 'while hidden 1', 'while hidden 2'])
    },
  },
]

for (const c of CASES) {
  test(`${c.key}: nothing is drawn while hidden; the latest state is drawn when shown`, async () => {
    await openPage(env, c.key, {
      status: AGENT,
      beforeChoosing: () => env.bridge.pushJson('vnode_config', { enabled: true, nodes: [] }),
    })
    if (c.key === 'log') {
      env.bridge.push('log', 'before')
      await waitForLines(env.page, ['before'])
    }
    await headerDevice().then((t) => assert.equal(t, '设备UUID：dev-1'))
    // Let what opening the page started settle (fitting, fonts, first values).
    await sleep(1500)

    await setHidden(true)
    await watchDom()
    c.push()
    await sleep(1000)
    assert.deepEqual(await domChanges(), [], 'DOM changes while hidden')
    if (c.key === 'log') assert.deepEqual(await terminalLines(env.page), ['before'])
    assert.equal(await headerDevice(), '设备UUID：dev-1')

    // Nothing more arrives: what shows was taken in while hidden.
    await setHidden(false)
    await c.shown()
    await waitFor(async () => (await headerDevice()) === '设备UUID：dev-2', 5000, 'the header')
    assert.ok((await domChanges()).length > 0)
    assert.deepEqual(env.page.pageErrors, [])
  })
}

test('a command reply while hidden: its notice shows when the window does', async () => {
  await openPage(env, 'settings', { status: AGENT })
  await setHidden(true)
  env.bridge.push('config', '未连接到Orvane', false)
  await sleep(500)
  assert.equal(await env.page.locator('.el-message').count(), 0)
  await setHidden(false)
  await waitFor(async () => (await notices(env.page)).includes('未连接到Orvane'), 5000, 'the notice')
})
