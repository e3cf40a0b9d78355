import { test, before, after, beforeEach } from 'node:test'
import assert from 'node:assert/strict'
import { startPanel, waitFor, sleep } from './support/index.js'
import { connectAgent, choosePage, openPage, screenshot, notices } from './pageHelpers.js'

const AGENT = {
  uuid: 'dev-1',
  friendly_name: '一号机',
  enable_timesync: true,
  enable_compression: false,
  disable_offline_cache: false,
  offline_cache_limit: 2048,
  virtual_nodes: true,
  encoding: 'auto',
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
}

let env
before(async () => {
  env = await startPanel()
})
after(() => env?.close())
beforeEach(async () => {
  await env.reopen()
})

const input = (name) => env.page.locator(`.settings-form input[name=${name}]`)
const checkbox = (name) => env.page.locator(`.settings-form .flag-${name}`)
const saveButton = () => env.page.locator('.save-settings')
const isEnabled = async () => !(await saveButton().isDisabled())

const openSettings = (agent = AGENT) => openPage(env, 'settings', { status: agent })

async function save() {
  const from = env.bridge.receivedRaw.length
  await saveButton().click()
  await waitFor(() => env.bridge.receivedRaw.length > from, 3000, 'a sent envelope')
  return env.bridge.receivedRaw.slice(from)
}

test('fields show the agent configuration; the save button follows the changed state', async () => {
  await openSettings()
  assert.equal(await input('friendly_name').inputValue(), '一号机')
  assert.equal(await input('uuid').inputValue(), 'dev-1')
  assert.equal(await input('mq_address').inputValue(), 'mq.example')
  assert.equal(await input('mq_port').inputValue(), '1883')
  assert.equal(await input('vnc_port').inputValue(), '5900')
  assert.equal(await env.page.locator('.encoding-select').innerText(), '尝试自动检测')
  assert.equal(await env.page.locator('.loglevel-select').innerText(), 'INFO')
  assert.equal(await input('mq_token').getAttribute('type'), 'password')
  // The secrets are never offered to the browser's password store.
  assert.equal(await input('mq_token').getAttribute('autocomplete'), 'new-password')
  assert.equal(await input('vnc_password').getAttribute('autocomplete'), 'new-password')
  assert.equal(await input('mq_token').getAttribute('placeholder'), '请输入Token')
  assert.equal(await input('vnc_password').getAttribute('aria-label'), '请输入本地VNC密码（可选）')
  assert.equal(await input('friendly_name').getAttribute('placeholder'), '请输入设备名称（可选，仅作显示用）')
  assert.equal(await saveButton().isDisabled(), true)
  await screenshot(env.page, 'settings-page')

  // The reveal control shows the secret on demand.
  await env.page.locator('.el-form-item:has(input[name=mq_token]) .el-input__password').click()
  assert.equal(await input('mq_token').getAttribute('type'), 'text')

  await checkbox('mq_tls').click()
  assert.equal(await isEnabled(), true)
  await checkbox('mq_tls').click()
  assert.equal(await isEnabled(), false)
  await input('friendly_name').fill('二号机')
  assert.equal(await isEnabled(), true)
  await input('friendly_name').fill('一号机')
  assert.equal(await isEnabled(), false)

  // Enter in the form sends nothing and reloads nothing.
  const before = env.bridge.receivedRaw.length
  await input('mq_address').press('Enter')
  await sleep(300)
  assert.equal(env.bridge.receivedRaw.length, before)
  assert.equal(await input('uuid').inputValue(), 'dev-1')

  // Hints show in a tooltip.
  await env.page.locator('.el-form-item:has(.flag-mq_tls) .field-hint').hover()
  await env.page.getByText('启用连接加密之前，请确认服务器是否支持该功能').waitFor({ timeout: 3000 })
  await screenshot(env.page, 'settings-hint')
})

// The form item by item: its label, what its controls are (input name and
// placeholder, checkbox, selection list and its options) and its hint.
const FORM = [
  ['设备名称', ['input friendly_name 请输入设备名称（可选，仅作显示用）'], null],
  ['设备UUID', ['input uuid 请输入UUID'], null],
  ['用户令牌', ['password mq_token 请输入Token'], null],
  ['服务器地址', ['input mq_address 请输入服务器地址', 'input mq_port 请输入端口'], null],
  ['启用连接TLS加密', ['checkbox mq_tls'], ['启用连接加密之前，请确认服务器是否支持该功能']],
  [
    '从服务器同步时间',
    ['checkbox enable_timesync'],
    ['启用后，将在Orvane启动时自动从服务器获取时间，并同步至系统时钟'],
  ],
  ['启用数据压缩', ['checkbox enable_compression'], null],
  ['禁用离线缓存', ['checkbox disable_offline_cache'], ['在设备存储空间较小时，可禁用该功能防止崩溃']],
  [
    '源数据编码转换',
    ['select 请选择源数据编码格式: UTF-8, GBK, Big5, 尝试自动检测'],
    [
      '源数据编码若不为UTF-8时，将根据选择的编码对非ASCII字符的值进行转换',
      '自动检测模式使用编码字符检测模式，准确率因内容而异，检测失败时将按原值内容返回',
    ],
  ],
  ['启用内置 VNC 服务', ['checkbox embedded_server'], ['目前仅支持 Windows 系统']],
  ['本地VNC端口', ['number vnc_port'], ['Windows以外的操作系统需要自行安装配置VNC服务，Orvane仅提供连接功能']],
  ['本地VNC密码', ['password vnc_password 请输入本地VNC密码（可选）'], null],
  ['启用数据记录功能', ['checkbox data_logging'], ['启用后将在Orvane程序目录下生成 orvane-data-history.log 日志文件']],
  ['日志等级', ['select 请选择日志等级: PANIC, FATAL, ERROR, WARN, INFO, DEBUG, TRACE'], null],
]

test('every form item shows its label, controls, placeholders, options and hint', async () => {
  // Nothing chosen in the lists yet, so their placeholders show.
  await openSettings({ ...AGENT, encoding: '', loglevel: null })
  const items = env.page.locator('.settings-form > .el-form-item')
  assert.equal(await items.count(), FORM.length)
  for (const [i, [label, controls, hint]] of FORM.entries()) {
    const item = items.nth(i)
    assert.equal(await item.locator('.el-form-item__label').innerText(), label)
    const shown = await item.evaluate((el) =>
      [...el.querySelectorAll('input, .el-select')]
        .filter((c) => !c.closest('.el-select') || c.classList.contains('el-select'))
        .map((c) => {
          if (c.classList.contains('el-select')) return `select ${c.querySelector('input').placeholder || c.innerText}`
          if (c.type === 'checkbox') return `checkbox ${c.name}`
          if (c.closest('.el-input-number')) return `number ${c.name}`
          const kind = c.type === 'password' ? 'password' : 'input'
          return `${kind} ${c.name} ${c.placeholder || c.getAttribute('aria-label')}`
        }),
    )
    const selects = item.locator('.el-select')
    for (let k = 0; k < (await selects.count()); k++) {
      await selects.nth(k).click()
      await env.page.locator('.el-select-dropdown__item:visible').first().waitFor({ timeout: 3000 })
      const options = await env.page.locator('.el-select-dropdown__item:visible').allInnerTexts()
      shown[k] += `: ${options.join(', ')}`
      await env.page.keyboard.press('Escape')
      await env.page.locator('.el-select-dropdown:visible').waitFor({ state: 'hidden' })
    }
    assert.deepEqual(shown, controls, `the controls of ${label}`)
    const icon = item.locator('.field-hint')
    if (hint === null) {
      assert.equal(await icon.count(), 0, `${label} has no hint`)
      continue
    }
    await icon.hover()
    const tip = env.page.locator('.el-popper:visible', { hasText: hint[0] })
    await tip.waitFor({ timeout: 3000 })
    assert.deepEqual(await tip.locator('.hint-line').allInnerTexts(), hint, `the hint of ${label}`)
    await env.page.mouse.move(0, 0)
    await tip.waitFor({ state: 'hidden', timeout: 3000 })
  }
})

test('save sends the 17 members in order, trimmed texts, chosen lists and any content intact', async () => {
  await openSettings()
  await input('mq_address').fill(' host ')
  const odd = '设备 "A" \\ 😀 ' + 'x'.repeat(3000)
  await input('friendly_name').fill(odd)
  await input('vnc_password').fill(' pass word ')
  await env.page.locator('.loglevel-select').click()
  await env.page.locator('.el-select-dropdown__item:visible', { hasText: 'DEBUG' }).click()
  await env.page.locator('.encoding-select').click()
  await env.page.locator('.el-select-dropdown__item:visible', { hasText: 'GBK' }).click()
  await checkbox('data_logging').click()

  const sent = await save()
  assert.equal(sent.length, 1)
  const envl = JSON.parse(sent[0])
  assert.deepEqual(Object.keys(envl), ['command', 'data'])
  assert.equal(envl.command, 'config')
  const want = {
    uuid: 'dev-1',
    friendly_name: odd.trim(),
    enable_timesync: true,
    enable_compression: false,
    disable_offline_cache: false,
    offline_cache_limit: 2048,
    virtual_nodes: true,
    encoding: 'gbk',
    embedded_server: false,
    vnc_port: 5900,
    vnc_password: ' pass word ',
    mq_address: 'host',
    mq_port: '1883',
    mq_token: 'token-secret',
    mq_tls: false,
    loglevel: 5,
    data_logging: true,
  }
  // The members without a field go back as the agent reported them.
  const carried = { mq_url: 'tcp://mq.example:1883', drop_storage: false, auto_update: true }
  assert.equal(envl.data, JSON.stringify({ ...want, ...carried }))

  // A failing save keeps the edits; the reply's text is the notice.
  env.bridge.push('config', '未连接到Orvane', false)
  await waitFor(async () => (await notices(env.page)).some((t) => t.includes('未连接到Orvane')), 3000, 'error notice')
  assert.equal(await input('mq_address').inputValue(), 'host')
  assert.equal(await isEnabled(), true)

  // Once a snapshot shows the saved values, the button is disabled again.
  env.bridge.pushJson('stats', { connected: true, ...AGENT, ...want })
  await waitFor(async () => !(await isEnabled()), 3000, 'disabled save button')
})

test('the port field: 0 shows as 1 and counts as a change, 70000 gives 65535, empty is refused', async () => {
  await openSettings({ ...AGENT, vnc_port: 0 })
  assert.equal(await input('vnc_port').inputValue(), '1')
  assert.equal(await isEnabled(), true)
  await input('vnc_port').fill('70000')
  await input('vnc_port').blur()
  assert.equal(await input('vnc_port').inputValue(), '65535')
  let data = JSON.parse(JSON.parse((await save())[0]).data)
  assert.equal(data.vnc_port, 65535)

  // An emptied port would reach the agent as port 0: the save is refused.
  await input('vnc_port').fill('')
  await input('vnc_port').blur()
  assert.equal(await isEnabled(), true)
  const before = env.bridge.receivedRaw.length
  await saveButton().click()
  await waitFor(
    async () => (await notices(env.page)).some((t) => t.includes('本地VNC端口不能为空')),
    3000,
    'error notice',
  )
  await sleep(300)
  assert.equal(env.bridge.receivedRaw.length, before)
  assert.equal(await input('vnc_port').inputValue(), '')
})

test('a save carries the settings the page does not show exactly as the agent has them', async () => {
  for (const carried of [
    { mq_url: 'tls://mq.example:8883', drop_storage: true, auto_update: true },
    { mq_url: '', drop_storage: false, auto_update: false },
  ]) {
    await env.reopen()
    await openSettings({ ...AGENT, ...carried })
    await checkbox('enable_compression').click()
    const data = JSON.parse(JSON.parse((await save())[0]).data)
    assert.equal(data.enable_compression, true)
    assert.deepEqual({ mq_url: data.mq_url, drop_storage: data.drop_storage, auto_update: data.auto_update }, carried)
    assert.equal(data.vnc_port, 5900)
  }
})

test('a switch to another agent with the same (empty) UUID reloads the form from that agent', async () => {
  const first = { ...AGENT, uuid: '', hostname: 'box-a', start_time: '2024-03-06 10:11:12' }
  const second = {
    ...AGENT,
    uuid: '',
    hostname: 'box-b',
    start_time: '2024-05-01 08:00:00',
    friendly_name: 'B机',
    mq_address: 'mq-b.example',
  }
  await openSettings(first)
  await input('friendly_name').fill('edit for A')
  assert.equal(await isEnabled(), true)

  // The reply comes first: until the new agent's snapshot, nothing is saved.
  env.bridge.push('connect', '', true)
  await waitFor(async () => !(await isEnabled()), 3000, 'save disabled after the switch')
  const before = env.bridge.receivedRaw.length
  await saveButton().click({ force: true })
  await sleep(200)
  assert.equal(env.bridge.receivedRaw.length, before, 'a save went out between the switch and the new snapshot')

  env.bridge.pushJson('stats', { connected: true, ...second })
  await waitFor(async () => (await input('friendly_name').inputValue()) === 'B机', 3000, "the second agent's values")
  assert.equal(await input('mq_address').inputValue(), 'mq-b.example')
  assert.equal(await isEnabled(), false)

  // An edit now stays while the same agent reports...
  await input('friendly_name').fill('edit for B')
  env.bridge.pushJson('stats', { connected: true, ...second })
  await sleep(300)
  assert.equal(await input('friendly_name').inputValue(), 'edit for B')
  // ...and goes when another host answers, even without a "connect" reply here
  // (another window switched the panel).
  env.bridge.pushJson('stats', { connected: true, ...first })
  await waitFor(
    async () => (await input('friendly_name').inputValue()) === AGENT.friendly_name,
    3000,
    "the first agent's values",
  )
  assert.equal(await isEnabled(), false)
})

test('values outside the lists are shown raw and go back as they came', async () => {
  await openSettings({ ...AGENT, loglevel: 9, encoding: 'latin1' })
  assert.equal(await env.page.locator('.loglevel-select').innerText(), '9')
  assert.equal(await env.page.locator('.encoding-select').innerText(), 'latin1')
  assert.equal(await isEnabled(), false)
  await input('friendly_name').fill('新名字')
  const data = JSON.parse(JSON.parse((await save())[0]).data)
  assert.deepEqual([data.friendly_name, data.encoding, data.loglevel], ['新名字', 'latin1', 9])
})

// What reached the bridge since `from`, as text.
const sentText = (from = 0) => env.bridge.receivedRaw.slice(from).join('\n')
const hint = () => env.page.locator('[data-test=settings-save-hint]')
const HINT = '尚未收到当前Orvane实例的完整配置，暂不能保存'

test("a switch to an agent whose configuration cannot be read: nothing can be saved, and the old agent's secrets never go out", async () => {
  const a = { ...AGENT, hostname: 'box-a', start_time: '2024-03-06 10:11:12' }
  // The new agent's GetConfig fails: its snapshots lack the configuration section.
  const bNoConfig = { connected: true, hostname: 'box-b', start_time: '2024-05-01 08:00:00', cpu_model: 'B-CPU' }
  const bConfig = { ...AGENT, uuid: 'dev-b', mq_token: 'token-of-b', vnc_password: 'vnc-of-b', friendly_name: 'B机' }

  for (const openAfterSwitch of [false, true]) {
    await env.reopen()
    const from = env.bridge.receivedRaw.length
    if (openAfterSwitch) await connectAgent(env, a)
    else await openSettings(a)
    assert.equal(await hint().count(), 0)

    env.bridge.push('connect', '', true)
    // The record starts empty: the agent pages wait for the new agent's snapshot.
    await env.page.locator('[data-page-key=settings].is-disabled').waitFor({ timeout: 3000 })
    env.bridge.pushJson('stats', bNoConfig)
    if (openAfterSwitch) {
      await env.page.locator('[data-page-key=settings]:not(.is-disabled)').waitFor()
      await choosePage(env.page, 'settings')
    }
    await hint().waitFor({ timeout: 3000 })
    assert.equal(await hint().innerText(), HINT)
    await waitFor(async () => (await input('mq_token').inputValue()) === '', 3000, 'the old token gone from the form')
    assert.equal(await input('vnc_password').inputValue(), '')
    assert.equal(await input('uuid').inputValue(), '')

    // Edit one field and try to save: the button stays disabled, a forced
    // click sends nothing.
    await input('friendly_name').fill('edit on B')
    env.bridge.pushJson('stats', bNoConfig)
    await sleep(200)
    assert.equal(await isEnabled(), false)
    await saveButton().click({ force: true })
    await sleep(300)
    assert.doesNotMatch(sentText(from), /"config"/, 'no config command went out')
    assert.doesNotMatch(sentText(from), /token-secret|vnc-secret/)

    // The agent's whole configuration arrives: the form takes it and saving works.
    env.bridge.pushJson('stats', { ...bNoConfig, ...bConfig })
    await waitFor(async () => (await input('uuid').inputValue()) === 'dev-b', 3000, "the new agent's form")
    assert.equal(await hint().count(), 0)
    assert.equal(await input('friendly_name').inputValue(), 'B机')
    await input('friendly_name').fill('edit on B')
    const data = JSON.parse(JSON.parse((await save())[0]).data)
    assert.deepEqual([data.mq_token, data.vnc_password, data.friendly_name], ['token-of-b', 'vnc-of-b', 'edit on B'])
    assert.doesNotMatch(sentText(from), /token-secret|vnc-secret/)

    // The same agent's configuration failing once more keeps the form saveable.
    env.bridge.pushJson('stats', bNoConfig)
    await sleep(200)
    assert.equal(await isEnabled(), true)
    assert.equal(await hint().count(), 0)
  }
  await screenshot(env.page, 'settings-after-switch')
})

test('a configuration section that lacks members cannot be saved', async () => {
  const partial = { uuid: 'dev-9', loglevel: 9, encoding: 'latin1', mq_token: 't' }
  await openSettings(partial)
  await hint().waitFor({ timeout: 3000 })
  await input('friendly_name').fill('新名字')
  assert.equal(await isEnabled(), false)
  const before = env.bridge.receivedRaw.length
  await saveButton().click({ force: true })
  await sleep(300)
  assert.equal(env.bridge.receivedRaw.length, before)
})

test("another agent's snapshot replaces the form; the same agent's keeps the edits", async () => {
  await openSettings()
  await input('friendly_name').fill('unsaved edit')
  env.bridge.pushJson('stats', { connected: true, ...AGENT, mq_address: 'moved.example' })
  await sleep(300)
  assert.equal(await input('friendly_name').inputValue(), 'unsaved edit')
  assert.equal(await input('mq_address').inputValue(), 'mq.example')

  env.bridge.pushJson('stats', { connected: true, ...AGENT, uuid: 'dev-2', friendly_name: '二号机', vnc_port: 5901 })
  await waitFor(async () => (await input('uuid').inputValue()) === 'dev-2', 3000, 'form replaced')
  assert.equal(await input('friendly_name').inputValue(), '二号机')
  assert.equal(await input('vnc_port').inputValue(), '5901')
  assert.equal(await isEnabled(), false)
  await screenshot(env.page, 'settings-switched')
})

test('bridge down: the form empties, and a save sends nothing and shows nothing', async () => {
  await openSettings()
  await env.bridge.stop()
  await waitFor(async () => (await input('uuid').inputValue()) === '', 3000, 'empty form')
  assert.equal(await input('friendly_name').inputValue(), '')
  assert.equal(await input('mq_token').inputValue(), '')
  assert.equal(await saveButton().isDisabled(), true)

  // What is typed while down cannot be saved: the form holds no configuration.
  await input('friendly_name').fill('typed while down')
  assert.equal(await isEnabled(), false)
  await hint().waitFor({ timeout: 3000 })
  const before = env.bridge.receivedRaw.length
  await saveButton().click({ force: true })
  await sleep(500)
  assert.equal(env.bridge.receivedRaw.length, before)
  assert.deepEqual(await notices(env.page), [])
  assert.equal(await input('friendly_name').inputValue(), 'typed while down')

  // The agent coming back fills the form again.
  await env.bridge.start()
  await env.bridge.waitForClients(1, 8000)
  env.bridge.pushJson('stats', { connected: true, ...AGENT })
  await waitFor(async () => (await input('uuid').inputValue()) === 'dev-1', 3000, 'refilled form')
  assert.equal(await input('friendly_name').inputValue(), AGENT.friendly_name)
  assert.equal(await isEnabled(), false)
  assert.equal(await hint().count(), 0)
})

test('scrolled down, the header pins 90 px from the top over the card, and the save button still works', async () => {
  await env.page.setViewportSize({ width: 1100, height: 500 })
  await openSettings()
  const header = env.page.locator('.settings-page .page-header')
  assert.equal((await header.getAttribute('class')).includes('stuck'), false)
  await env.page.locator('.app-main').evaluate((el) => el.scrollTo(0, 2000))
  await waitFor(async () => (await header.getAttribute('class')).includes('stuck'), 3000, 'pinned header')
  const [box, card] = await Promise.all([header.boundingBox(), env.page.locator('.settings-page').boundingBox()])
  assert.deepEqual(
    [box.y, box.x, box.width].map(Math.round),
    [90, Math.round(card.x), Math.round(card.width)],
    'pinned at 90 px, with the card left edge and width',
  )
  await input('friendly_name').fill('二号机')
  const sent = await save()
  assert.equal(JSON.parse(JSON.parse(sent[0]).data).friendly_name, '二号机')

  await env.page.locator('.app-main').evaluate((el) => el.scrollTo(0, 0))
  await waitFor(async () => !(await header.getAttribute('class')).includes('stuck'), 3000, 'header back in the card')
})
