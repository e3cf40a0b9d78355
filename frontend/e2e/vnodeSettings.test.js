import { test, before, after, beforeEach } from 'node:test'
import assert from 'node:assert/strict'
import { startPanel, waitFor, sleep } from './support/index.js'
import { connectAgent, choosePage, openPage, screenshot, notices } from './pageHelpers.js'

let env
before(async () => {
  env = await startPanel()
})
after(() => env?.close())
beforeEach(async () => {
  await env.reopen()
})

const cards = () => env.page.locator('.node-card')
const field = (i, cls) => cards().nth(i).locator(`.${cls} input`)
const sentSince = (from) => env.bridge.receivedRaw.slice(from)

async function openVNodes(config) {
  await openPage(env, 'vnodes', {
    status: { uuid: 'dev-1' },
    async beforeChoosing() {
      if (config) env.bridge.pushJson('vnode_config', config)
      await sleep(100)
    },
  })
}

async function waitForNotice(text) {
  await waitFor(async () => (await notices(env.page)).some((t) => t.trim() === text), 3000, `notice ${text}`)
}

// Saves and returns what reached the bridge, or [] after a short wait.
async function save({ expectSend }) {
  const from = env.bridge.receivedRaw.length
  await env.page.locator('.save-nodes').click()
  if (expectSend) await waitFor(() => sentSince(from).length > 0, 3000, 'a sent envelope')
  else await sleep(400)
  return sentSince(from)
}

test('no workstation: the empty state, and saving sends the flag with an empty list', async () => {
  await openVNodes({ enabled: true, nodes: null })
  await env.page.getByText('暂无数据').waitFor()
  assert.equal(await env.page.locator('.enable-box input').isChecked(), true)
  const sent = await save({ expectSend: true })
  assert.deepEqual(sent, ['{"command":"vnode_config","data":"{\\"enabled\\":true,\\"nodes\\":[]}"}'])
  // The notice waits for the agent's answer.
  await sleep(300)
  assert.deepEqual(await notices(env.page), [])
  env.bridge.push('vnode_config', '', true)
  await waitForNotice('工位配置已保存')
  await screenshot(env.page, 'vnodes-empty')
})

test('edit, add and save: the exact envelope, the notice, and values of any content kept intact', async () => {
  await openVNodes({ enabled: true, nodes: [{ id: '1', name: '一号', uuid: 'u-1' }] })
  assert.equal(await cards().count(), 1)
  assert.equal(await field(0, 'node-id').inputValue(), '1')
  assert.equal(await field(0, 'node-id').getAttribute('placeholder'), '请输入工位ID（vnode_id的值）')
  assert.equal(await field(0, 'node-name').getAttribute('placeholder'), '请输入工位名称（用于HMI名称显示）')
  assert.equal(await field(0, 'node-uuid').getAttribute('placeholder'), '请输入工位UUID（Halvex对应设备UUID）')

  await env.page.locator('.add-node').click()
  await env.page.locator('.add-node').click()
  assert.equal(await field(1, 'node-id').inputValue(), '2')
  assert.equal(await field(2, 'node-id').inputValue(), '3')
  const odd = ' "引号" \\ 😀 ' + '长'.repeat(2000) + ' '
  await field(1, 'node-name').fill(odd)
  await field(1, 'node-uuid').fill(' u-2 ')
  await field(2, 'node-uuid').fill('u-3')
  await cards().nth(0).locator('.remove-node').click()
  assert.equal(await cards().count(), 2)
  await env.page.locator('.enable-box').click()

  // A configuration pushed while the page is open leaves the copy alone.
  env.bridge.pushJson('vnode_config', { enabled: true, nodes: [{ id: 'x', name: '', uuid: 'y' }] })
  await sleep(200)
  assert.equal(await cards().count(), 2)

  const sent = await save({ expectSend: true })
  assert.equal(sent.length, 1)
  const env1 = JSON.parse(sent[0])
  assert.deepEqual(Object.keys(env1), ['command', 'data'])
  assert.equal(env1.command, 'vnode_config')
  assert.equal(
    env1.data,
    JSON.stringify({
      enabled: false,
      nodes: [
        { id: '2', name: odd, uuid: ' u-2 ' },
        { id: '3', name: '', uuid: 'u-3' },
      ],
    }),
  )
  env.bridge.push('vnode_config', '', true)
  await waitForNotice('工位配置已保存')
  // The page keeps the copy as edited.
  assert.equal(await field(0, 'node-name').inputValue(), odd)
  await screenshot(env.page, 'vnodes-edited')
})

test('validation: the first problem is shown, nothing is sent and the edits stay', async () => {
  const cases = [
    { name: 'empty ID', nodes: [{ id: '', name: '', uuid: 'u' }], want: '工位ID不能为空' },
    {
      name: 'empty UUID before a later empty ID',
      nodes: [
        { id: '1', name: '', uuid: '' },
        { id: '', name: '', uuid: 'u' },
      ],
      want: '工位UUID不能为空',
    },
    {
      name: 'every ID twice',
      nodes: [
        { id: 'a', name: '', uuid: '1' },
        { id: 'b', name: '', uuid: '2' },
        { id: 'a', name: '', uuid: '3' },
        { id: 'b', name: '', uuid: '4' },
      ],
      want: '工位ID不能重复',
    },
  ]
  for (const c of cases) {
    await env.reopen()
    await openVNodes({ enabled: true, nodes: c.nodes })
    const sent = await save({ expectSend: false })
    assert.deepEqual(sent, [], c.name)
    await waitForNotice(c.want)
    assert.equal(await cards().count(), c.nodes.length, c.name)
  }

  // Deleting the first of "1", "2", "3" and adding one repeats ID "3".
  await env.reopen()
  await openVNodes({ enabled: true, nodes: ['1', '2', '3'].map((id) => ({ id, name: '', uuid: 'u' + id })) })
  await cards().nth(0).locator('.remove-node').click()
  await env.page.locator('.add-node').click()
  assert.equal(await field(2, 'node-id').inputValue(), '3')
  await field(2, 'node-uuid').fill('u4')
  assert.deepEqual(await save({ expectSend: false }), [])
  await waitForNotice('工位ID不能重复')

  // IDs with points are distinct from ones with underscores.
  await field(1, 'node-id').fill('a.b')
  await field(2, 'node-id').fill('a__b')
  const sent = await save({ expectSend: true })
  assert.equal(
    JSON.parse(JSON.parse(sent[0]).data)
      .nodes.map((n) => n.id)
      .join(','),
    '2,a.b,a__b',
  )
})

test('with the bridge down a save sends nothing and shows nothing; the edits survive', async () => {
  const config = { enabled: false, nodes: [{ id: '1', name: 'n', uuid: 'u' }] }
  await openVNodes(config)
  await field(0, 'node-name').fill('kept edit')
  await env.bridge.stop()
  await sleep(300)
  const before = env.bridge.receivedRaw.length
  await env.page.locator('.save-nodes').click({ force: true })
  await sleep(500)
  assert.deepEqual(await notices(env.page), [])
  assert.equal(env.bridge.receivedRaw.length, before)
  assert.equal(await field(0, 'node-name').inputValue(), 'kept edit')

  // Once the bridge is back and the same agent's list has come again, the
  // same edits go out.
  await env.bridge.start()
  await env.bridge.waitForClients(1, 8000)
  env.bridge.pushJson('stats', { connected: true, uuid: 'dev-1' })
  env.bridge.pushJson('vnode_config', config)
  await env.page.locator('.save-nodes:not(.is-disabled)').waitFor({ timeout: 3000 })
  assert.equal(await field(0, 'node-name').inputValue(), 'kept edit')
  const sent = await save({ expectSend: true })
  assert.equal(JSON.parse(JSON.parse(sent[0]).data).nodes[0].name, 'kept edit')
})

test('a refused or failed save shows the answer, never the success notice', async () => {
  for (const reason of ['未连接到Orvane', 'rpc error: code = DeadlineExceeded desc = context deadline exceeded']) {
    await env.reopen()
    await openVNodes({ enabled: true, nodes: [{ id: '1', name: '', uuid: 'u' }] })
    await save({ expectSend: true })
    env.bridge.push('vnode_config', reason, false)
    await waitForNotice(reason)
    await sleep(300)
    assert.equal(
      (await notices(env.page)).some((t) => t.includes('工位配置已保存')),
      false,
      reason,
    )
    assert.equal(await cards().count(), 1)
  }
})

const hint = () => env.page.locator('[data-test=vnode-save-hint]')
const saveDisabled = () => env.page.locator('.save-nodes').isDisabled()
const listOf = (ids) => ({ enabled: true, nodes: ids.map((id) => ({ id, name: 'n' + id, uuid: 'u' + id })) })
const shownIds = () => env.page.locator('.node-card .node-id input').evaluateAll((els) => els.map((e) => e.value))

test("a switch: the page waits for the new agent's list, takes it once, and never sends the old one to it", async () => {
  await openVNodes(listOf(['a1', 'a2']))
  await field(0, 'node-name').fill('edit for A')
  assert.equal(await hint().count(), 0)

  env.bridge.push('connect', '', true)
  await env.page.locator('[data-test=vnodes-waiting]').waitFor({ timeout: 3000 })
  assert.equal(await cards().count(), 0, "A's list is not shown as B's")
  assert.equal(await saveDisabled(), true)
  assert.equal(await env.page.locator('.add-node').isDisabled(), true)
  assert.equal(await hint().innerText(), '尚未收到当前Orvane实例的工位配置，暂不能保存')
  // A snapshot is not the list: still waiting.
  env.bridge.pushJson('stats', { connected: true, uuid: 'dev-b' })
  await sleep(200)
  assert.equal(await saveDisabled(), true)
  const before = env.bridge.receivedRaw.length
  await env.page.locator('.save-nodes').click({ force: true })
  await sleep(200)
  assert.equal(env.bridge.receivedRaw.length, before)

  env.bridge.pushJson('vnode_config', listOf(['b1']))
  await waitFor(async () => JSON.stringify(await shownIds()) === '["b1"]', 3000, "B's list")
  assert.equal(await saveDisabled(), false)
  assert.equal(await hint().count(), 0)
  // Taken once: later lists of the same agent leave the edits alone.
  await field(0, 'node-name').fill('edit for B')
  env.bridge.pushJson('vnode_config', listOf(['b1', 'b2']))
  await sleep(200)
  assert.deepEqual(await shownIds(), ['b1'])
  const sent = await save({ expectSend: true })
  assert.equal(
    JSON.parse(sent[0]).data,
    JSON.stringify({ enabled: true, nodes: [{ id: 'b1', name: 'edit for B', uuid: 'ub1' }] }),
  )

  // Opened right after a switch, before the new list: waits, then takes it.
  await choosePage(env.page, 'overview')
  env.bridge.push('connect', '', true)
  // The record starts empty: the agent pages wait for the new agent's snapshot.
  await env.page.locator('[data-page-key=vnodes].is-disabled').waitFor({ timeout: 3000 })
  await connectAgent(env, { uuid: 'dev-c' })
  await choosePage(env.page, 'vnodes')
  await env.page.locator('[data-test=vnodes-waiting]').waitFor({ timeout: 3000 })
  assert.equal(await saveDisabled(), true)
  // The new agent's list may read the same as the old one: it still counts.
  env.bridge.pushJson('vnode_config', listOf(['b1', 'b2']))
  await waitFor(async () => JSON.stringify(await shownIds()) === '["b1","b2"]', 3000, "the third agent's list")
  assert.equal(await saveDisabled(), false)
})

test('5000 workstations: the page draws one page of them and stays usable', async () => {
  const ids = Array.from({ length: 5000 }, (_, i) => String(i + 1))
  await openVNodes(listOf(ids))
  const pager = env.page.locator('.node-pages')
  await pager.waitFor({ timeout: 10000 })
  assert.match(await pager.locator('.el-pagination__total').innerText(), /5000/)
  const perPage = await cards().count()
  assert.ok(perPage > 0 && perPage <= 100, `${perPage} cards drawn at once`)
  assert.deepEqual((await shownIds()).slice(0, 2), ['1', '2'])

  // Typing stays with the field; the last page holds the last workstations.
  await field(0, 'node-name').fill('first edited')
  await pager.locator('.btn-next').click()
  assert.equal((await shownIds())[0], String(perPage + 1))
  await pager.locator('.el-pager li').last().click()
  assert.equal((await shownIds()).at(-1), '5000')

  // Adding goes to the new last workstation; a validation problem turns to
  // its page.
  await env.page.locator('.add-node').click()
  assert.equal((await shownIds()).at(-1), '5001')
  assert.equal(await cards().last().locator('.node-uuid input').inputValue(), '')
  await pager.locator('.el-pager li').first().click()
  assert.deepEqual(await save({ expectSend: false }), [])
  await waitForNotice('工位UUID不能为空')
  assert.equal((await shownIds()).at(-1), '5001')
  await cards().last().locator('.node-uuid input').fill('u-new')
  const started = Date.now()
  const sent = await save({ expectSend: true })
  console.log(`# 5001 workstations: save sent in ${Date.now() - started} ms (${sent[0].length} bytes)`)
  const nodes = JSON.parse(JSON.parse(sent[0]).data).nodes
  assert.equal(nodes.length, 5001)
  assert.equal(nodes[0].name, 'first edited')
  assert.deepEqual(nodes[5000], { id: '5001', name: '', uuid: 'u-new' })
  await screenshot(env.page, 'vnodes-5000')
})

test('the grid holds 1, 2, 3 or 6 cards per row by window width; the header stays in view', async () => {
  const nodes = Array.from({ length: 12 }, (_, i) => ({ id: String(i + 1), name: '', uuid: 'u' }))
  await openVNodes({ enabled: true, nodes })
  for (const [width, perRow] of [
    [700, 1],
    [800, 2],
    [1280, 3],
    [1920, 6],
  ]) {
    await env.page.setViewportSize({ width, height: 900 })
    await sleep(200)
    const tops = await cards().evaluateAll((els) => els.map((e) => Math.round(e.getBoundingClientRect().top)))
    const firstRow = tops.filter((t) => t === tops[0]).length
    assert.equal(firstRow, perRow, `width ${width}`)
  }
  await env.page.setViewportSize({ width: 1280, height: 800 })
  await env.page.locator('.app-main').evaluate((el) => el.scrollTo(0, 2000))
  const header = env.page.locator('.vnode-page .page-header')
  await waitFor(async () => (await header.getAttribute('class')).includes('stuck'), 3000, 'pinned header')
  const box = await header.boundingBox()
  assert.equal(Math.round(box.y), 90)
  const style = await header.evaluate((el) => {
    const s = getComputedStyle(el)
    return [s.backgroundColor, s.borderTopColor, s.borderTopWidth, s.borderTopLeftRadius, s.paddingTop]
  })
  assert.deepEqual(style, ['rgb(255, 255, 255)', 'rgb(204, 204, 204)', '1px', '3px', '15px'])
  await screenshot(env.page, 'vnodes-scrolled')
})
