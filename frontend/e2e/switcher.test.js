// The header's agent switcher against the scripted bridge: both modes,
// "连接本机Orvane", the envelope each sends, and what happens when the
// bridge is down.
import { test, before, after, beforeEach } from 'node:test'
import assert from 'node:assert/strict'
import { startPanel, sleep } from './support/index.js'
import { screenshot } from './pageHelpers.js'

let env
let page
before(async () => {
  env = await startPanel()
  page = env.page
})
after(() => env?.close())

const PEERS = {
  orvane: [
    { role: 'orvane', uuid: 'a1b2', address: '192.168.1.20', friendly_name: 'Line 3' },
    { role: 'orvane', uuid: 'c3d4', address: '192.168.1.21' },
    { role: 'orvane', uuid: 'hidden', address: '172.29.0.8', friendly_name: 'docker' },
    { role: 'orvane', uuid: 'noaddr' },
    { role: 'orvane', uuid: '<img src=x onerror="window.__xss=1">', address: '10.0.0.7', friendly_name: '<b>粗体</b>' },
  ],
  'orvane-ui': [{ role: 'orvane-ui', uuid: 'panel', address: '192.168.1.99' }],
}

const dialog = () => page.locator('.el-dialog', { hasText: 'Orvane地址' })
const openDialog = async () => {
  await page.locator('[data-test=switch]').click()
  await dialog().waitFor()
  await sleep(350) // open animation
}
const dialogClosed = () => dialog().waitFor({ state: 'hidden' })
const optionTexts = () => page.locator('.el-select-dropdown__item:visible').allTextContents()
const sentSince = (from) => env.bridge.receivedRaw.slice(from)

beforeEach(async () => {
  await env.bridge.start()
  await env.bridge.waitForClients(1, 10000)
  // Close whatever a previous test left open.
  if (await dialog().isVisible()) {
    await dialog().getByRole('button', { name: '取消' }).click()
    await dialogClosed()
  }
})

test('discovery mode: offers the agents with their labels, as text, filtered by typing', async () => {
  env.bridge.pushJson('discovery', PEERS)
  await openDialog()
  assert.equal(await dialog().locator('[data-test=mode]').innerText(), '切换为手动输入')
  await dialog().locator('[data-test=peer-select]').click()
  await page.locator('.el-select-dropdown__item').first().waitFor()
  assert.deepEqual(await optionTexts(), [
    '192.168.1.20 | a1b2 [Line 3]',
    '192.168.1.21 | c3d4',
    '10.0.0.7 | <img src=x onerror="window.__xss=1"> [<b>粗体</b>]',
  ])
  assert.equal(await page.evaluate(() => window.__xss), undefined)
  assert.equal(await page.locator('.el-select-dropdown b').count(), 0)

  await page.keyboard.type('LINE')
  await sleep(200)
  assert.deepEqual(await optionTexts(), ['192.168.1.20 | a1b2 [Line 3]'])
  await page.keyboard.press('Control+A')
  await page.keyboard.type('nothing-like-this')
  await page.locator('.el-select-dropdown__empty', { hasText: '无匹配数据' }).waitFor()
  await page.keyboard.press('Escape')
})

test('the list follows the peer table while open; choosing a peer and confirming sends its address', async () => {
  env.bridge.pushJson('discovery', { orvane: [PEERS.orvane[0]] })
  await openDialog()
  await dialog().locator('[data-test=peer-select]').click()
  await page.locator('.el-select-dropdown__item').first().waitFor()
  assert.deepEqual(await optionTexts(), ['192.168.1.20 | a1b2 [Line 3]'])
  env.bridge.pushJson('discovery', PEERS)
  await page.locator('.el-select-dropdown__item', { hasText: 'c3d4' }).waitFor()
  await page.locator('.el-select-dropdown__item', { hasText: 'c3d4' }).click()
  await sleep(100)
  assert.match(await dialog().locator('[data-test=peer-select]').innerText(), /^192\.168\.1\.21 \| c3d4/)

  const from = env.bridge.receivedRaw.length
  await dialog().getByRole('button', { name: '确定' }).click()
  await dialogClosed()
  await env.bridge.waitForReceived((m) => m.command === 'connect', { from })
  assert.deepEqual(sentSince(from), ['{"command":"connect","data":"192.168.1.21"}'])
})

test('Enter in discovery mode confirms the chosen peer', async () => {
  env.bridge.pushJson('discovery', PEERS)
  await openDialog()
  await dialog().locator('[data-test=peer-select]').click()
  await page.locator('.el-select-dropdown__item', { hasText: 'a1b2' }).click()
  await sleep(100)
  const from = env.bridge.receivedRaw.length
  await page.keyboard.press('Enter')
  await dialogClosed()
  await env.bridge.waitForReceived((m) => m.command === 'connect', { from })
  assert.deepEqual(sentSince(from), ['{"command":"connect","data":"192.168.1.20"}'])
  // Choose c3d4 again for the next test.
  await openDialog()
  await dialog().locator('[data-test=peer-select]').click()
  await page.locator('.el-select-dropdown__item', { hasText: 'c3d4' }).click()
  await dialog().getByRole('button', { name: '取消' }).click()
  await dialogClosed()
})

test('switching to manual keeps the address; edits are untrimmed; Enter confirms', async () => {
  await openDialog()
  await dialog().locator('[data-test=mode]').click()
  const mode = dialog().locator('[data-test=mode]')
  assert.equal(await mode.innerText(), '切换为自动发现')
  assert.ok(await mode.evaluate((e) => e.classList.contains('el-button--success')))
  const input = dialog().getByPlaceholder('请输入Orvane地址')
  assert.equal(await input.inputValue(), '192.168.1.21', 'the chosen peer address carried over')
  assert.equal(await input.getAttribute('placeholder'), '请输入Orvane地址')

  await input.fill('  10.1.2.3:10101 ')
  const from = env.bridge.receivedRaw.length
  await input.press('Enter')
  await dialogClosed()
  await env.bridge.waitForReceived((m) => m.command === 'connect', { from })
  assert.deepEqual(sentSince(from), ['{"command":"connect","data":"  10.1.2.3:10101 "}'])

  // The peer's entry is unchanged by the edit.
  await openDialog()
  await dialog().locator('[data-test=mode]').click()
  assert.ok(
    await dialog()
      .locator('[data-test=mode]')
      .evaluate((e) => e.classList.contains('el-button--primary')),
  )
  await dialog().locator('[data-test=peer-select]').click()
  await page.locator('.el-select-dropdown__item', { hasText: 'c3d4' }).waitFor()
  assert.ok((await optionTexts()).includes('192.168.1.21 | c3d4'))
  await page.keyboard.press('Escape')
})

test('an empty manual address is sent as empty data', async () => {
  await openDialog()
  if ((await dialog().locator('[data-test=mode]').innerText()) === '切换为手动输入') {
    await dialog().locator('[data-test=mode]').click()
  }
  await dialog().getByPlaceholder('请输入Orvane地址').fill('')
  const from = env.bridge.receivedRaw.length
  await dialog().getByRole('button', { name: '确定' }).click()
  await dialogClosed()
  await env.bridge.waitForReceived((m) => m.command === 'connect', { from })
  assert.deepEqual(sentSince(from), ['{"command":"connect","data":""}'])
})

test('cancel, the close mark, Escape and a click outside close without sending', async () => {
  const from = env.bridge.receivedRaw.length
  await openDialog()
  await dialog().getByRole('button', { name: '取消' }).click()
  await dialogClosed()
  await openDialog()
  await dialog().locator('.el-dialog__headerbtn').click()
  await dialogClosed()
  await openDialog()
  await page.keyboard.press('Escape')
  await dialogClosed()
  await openDialog()
  await page.mouse.click(5, 795)
  await dialogClosed()
  await sleep(200)
  assert.deepEqual(sentSince(from), [])
})

test('Escape first closes an open address list, then the dialog, in both modes', async () => {
  env.bridge.pushJson('discovery', PEERS)
  const from = env.bridge.receivedRaw.length
  const dropdown = page.locator('.el-select-dropdown:visible')
  const useList = async () => {
    await dialog().locator('[data-test=peer-select]').click()
    await page.locator('.el-select-dropdown__item', { hasText: 'c3d4' }).waitFor()
  }
  await openDialog()
  if ((await dialog().locator('[data-test=mode]').innerText()) === '切换为自动发现') {
    await dialog().locator('[data-test=mode]').click()
  }
  // The list open, filtered by typing: one Escape closes only the list.
  await useList()
  await page.keyboard.type('c3')
  await page.keyboard.press('Escape')
  await dropdown.waitFor({ state: 'hidden' })
  await sleep(300)
  assert.equal(await dialog().isVisible(), true, 'the first Escape closed the dialog too')
  await page.keyboard.press('Escape')
  await dialogClosed()

  // After a peer was chosen from the list (focus left in its input).
  await openDialog()
  await useList()
  await page.locator('.el-select-dropdown__item', { hasText: 'c3d4' }).click()
  await dropdown.waitFor({ state: 'hidden' })
  await page.keyboard.press('Escape')
  await dialogClosed()

  // Manual mode: the input does not keep Escape either.
  await openDialog()
  await dialog().locator('[data-test=mode]').click()
  await dialog().getByPlaceholder('请输入Orvane地址').click()
  await page.keyboard.press('Escape')
  await dialogClosed()
  await openDialog()
  await dialog().locator('[data-test=mode]').click() // back to discovery
  await dialog().getByRole('button', { name: '取消' }).click()
  await dialogClosed()
  await sleep(200)
  assert.deepEqual(sentSince(from), [], 'Escape sent nothing')
})

test('look-alike labels: the real address comes first and whole, invisible and space-like characters are gone', async () => {
  const REAL = '10.9.8.7'
  const peers = [
    { uuid: 'a1b2' + ' '.repeat(300) + '(192.168.1.10) [Line 3 PLC]', address: REAL },
    { uuid: 'c3d4' + '\u3000\u200b\u2003'.repeat(100) + '(192.168.1.10)', address: '10.9.8.6', friendly_name: 'PLC' },
    { uuid: '\u202e)01.1.861.291(', address: '10.9.8.5', friendly_name: '\u2028\u2029Line 3' },
    { uuid: 'x'.repeat(3000), address: '10.9.8.4', friendly_name: '名'.repeat(3000) },
  ]
  env.bridge.pushJson('discovery', { orvane: peers.map((p) => ({ role: 'orvane', ...p })) })
  await openDialog()
  if ((await dialog().locator('[data-test=mode]').innerText()) === '切换为自动发现') {
    await dialog().locator('[data-test=mode]').click()
  }
  await dialog().locator('[data-test=peer-select]').click()
  await page.locator('.el-select-dropdown__item', { hasText: REAL }).waitFor()
  const rows = await page.locator('.el-select-dropdown__item:visible').evaluateAll((items) =>
    items.map((item) => {
      const address = item.querySelector('.peer-address')
      const a = address.getBoundingClientRect()
      const box = item.getBoundingClientRect()
      return {
        text: item.textContent,
        address: address.textContent,
        // The address lies inside the option and is drawn whole.
        inside: a.left >= box.left && a.right <= box.right + 0.5,
        whole: address.scrollWidth <= address.clientWidth + 1,
      }
    }),
  )
  assert.deepEqual(
    rows.map((r) => r.address),
    ['10.9.8.7', '10.9.8.6', '10.9.8.5', '10.9.8.4'],
  )
  for (const r of rows) {
    assert.ok(r.text.startsWith(r.address + ' | '), r.text.slice(0, 80))
    assert.ok(r.inside && r.whole, `address of ${r.address} cut`)
    assert.doesNotMatch(r.text, /[\u200b\u202e\u2028\u2029\u3000\u2003]| {2}/u)
  }
  await screenshot(page, 'switcher-look-alikes')

  // Chosen, the field shows the real address first too.
  await page.locator('.el-select-dropdown__item', { hasText: REAL }).click()
  await sleep(100)
  assert.match(await dialog().locator('[data-test=peer-select]').innerText(), /^10\.9\.8\.7 \| a1b2 \(192/)
  await dialog().getByRole('button', { name: '取消' }).click()
  await dialogClosed()
})

test('an agent on another machine: the dialog warns that the link can be read on the way', async () => {
  const warning = () => dialog().locator('[data-test=remote-warning]')
  await openDialog()
  if ((await dialog().locator('[data-test=mode]').innerText()) === '切换为手动输入') {
    await dialog().locator('[data-test=mode]').click()
  }
  const input = dialog().getByPlaceholder('请输入Orvane地址')
  for (const [address, warned] of [
    ['127.0.0.1', false],
    ['localhost:10101', false],
    ['[::1]:10101', false],
    ['', false],
    ['192.168.1.10', true],
    ['agent.example:10101', true],
  ]) {
    await input.fill(address)
    await sleep(50)
    assert.equal(await warning().isVisible(), warned, address)
  }
  assert.match(await warning().innerText(), /不在本机.*未加密.*读取其配置/)
  await screenshot(page, 'switcher-remote-warning')

  // A peer chosen from the list counts the same way.
  env.bridge.pushJson('discovery', PEERS)
  await input.fill('127.0.0.1')
  await dialog().locator('[data-test=mode]').click()
  assert.equal(await warning().isVisible(), false)
  await dialog().locator('[data-test=peer-select]').click()
  await page.locator('.el-select-dropdown__item', { hasText: 'a1b2' }).click()
  await warning().waitFor({ timeout: 3000 })
  await dialog().getByRole('button', { name: '取消' }).click()
  await dialogClosed()
})

test('"连接本机Orvane" sends 127.0.0.1 and leaves the dialog in manual mode', async () => {
  await openDialog()
  if ((await dialog().locator('[data-test=mode]').innerText()) === '切换为自动发现') {
    await dialog().locator('[data-test=mode]').click()
  }
  const from = env.bridge.receivedRaw.length
  await dialog().getByRole('button', { name: '连接本机Orvane' }).click()
  await dialogClosed()
  await env.bridge.waitForReceived((m) => m.command === 'connect', { from })
  assert.deepEqual(sentSince(from), ['{"command":"connect","data":"127.0.0.1"}'])

  await openDialog()
  assert.equal(await dialog().locator('[data-test=mode]').innerText(), '切换为自动发现')
  assert.equal(await dialog().getByPlaceholder('请输入Orvane地址').inputValue(), '127.0.0.1')
})

test('with the bridge down nothing is sent, nothing queued, and the mode stays', async () => {
  await openDialog()
  await dialog().locator('[data-test=mode]').click() // back to discovery
  assert.equal(await dialog().locator('[data-test=mode]').innerText(), '切换为手动输入')
  await dialog().getByRole('button', { name: '取消' }).click()
  await dialogClosed()

  await env.bridge.stop()
  await page.locator('[data-test=device]', { hasText: '获取中' }).waitFor()
  const from = env.bridge.receivedRaw.length
  await openDialog()
  await dialog().getByRole('button', { name: '连接本机Orvane' }).click()
  await dialogClosed()
  await openDialog()
  assert.equal(await dialog().locator('[data-test=mode]').innerText(), '切换为手动输入', 'mode unchanged')
  await dialog().getByRole('button', { name: '确定' }).click()
  await dialogClosed()
  assert.equal(await page.locator('.el-message').count(), 0, 'no notice')

  await env.bridge.start()
  await env.bridge.waitForClients(1, 5000)
  await sleep(500)
  assert.deepEqual(sentSince(from), [], 'nothing was queued for later')
  assert.deepEqual(page.pageErrors, [])
})
