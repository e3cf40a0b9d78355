import { test, before, after, beforeEach } from 'node:test'
import assert from 'node:assert/strict'
import { startPanel, waitFor, sleep } from './support/index.js'
import { connectAgent, choosePage, screenshot, notices } from './pageHelpers.js'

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

async function openPage(config) {
  await connectAgent(env, { uuid: 'dev-1' })
  if (config) env.bridge.pushJson('vnode_config', config)
  await sleep(100)
  await choosePage(env.page, 'vnodes')
  await env.page.locator('.vnode-page').waitFor()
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
  await openPage({ enabled: true, nodes: null })
  await env.page.getByText('暂无数据').waitFor()
  assert.equal(await env.page.locator('.enable-box input').isChecked(), true)
  const sent = await save({ expectSend: true })
  assert.deepEqual(sent, ['{"command":"vnode_config","data":"{\\"enabled\\":true,\\"nodes\\":[]}"}'])
  await waitForNotice('工位配置已保存')
  await screenshot(env.page, 'vnodes-empty')
})

test('edit, add and save: the exact envelope, the notice, and values of any content kept intact', async () => {
  await openPage({ enabled: true, nodes: [{ id: '1', name: '一号', uuid: 'u-1' }] })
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
    await openPage({ enabled: true, nodes: c.nodes })
    const sent = await save({ expectSend: false })
    assert.deepEqual(sent, [], c.name)
    await waitForNotice(c.want)
    assert.equal(await cards().count(), c.nodes.length, c.name)
  }

  // Deleting the first of "1", "2", "3" and adding one repeats ID "3".
  await env.reopen()
  await openPage({ enabled: true, nodes: ['1', '2', '3'].map((id) => ({ id, name: '', uuid: 'u' + id })) })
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
  await openPage({ enabled: false, nodes: [{ id: '1', name: 'n', uuid: 'u' }] })
  await field(0, 'node-name').fill('kept edit')
  await env.bridge.stop()
  await sleep(300)
  const before = env.bridge.receivedRaw.length
  await env.page.locator('.save-nodes').click()
  await sleep(500)
  assert.deepEqual(await notices(env.page), [])
  assert.equal(env.bridge.receivedRaw.length, before)
  assert.equal(await field(0, 'node-name').inputValue(), 'kept edit')

  // Once the bridge is back the same edits go out.
  await env.bridge.start()
  await env.bridge.waitForClients(1, 8000)
  const sent = await save({ expectSend: true })
  assert.equal(JSON.parse(JSON.parse(sent[0]).data).nodes[0].name, 'kept edit')
})

test('the grid holds 1, 2, 3 or 6 cards per row by window width; the header stays in view', async () => {
  const nodes = Array.from({ length: 12 }, (_, i) => ({ id: String(i + 1), name: '', uuid: 'u' }))
  await openPage({ enabled: true, nodes })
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
