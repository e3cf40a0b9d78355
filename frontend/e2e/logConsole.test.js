import { test, before, after, beforeEach } from 'node:test'
import assert from 'node:assert/strict'
import { startPanel, waitFor, sleep } from './support/index.js'
import { choosePage, openPage, terminalLines, waitForLines, terminalState, screenshot } from './pageHelpers.js'

const HINT = '当前日志等级较低，日志输出内容可能较少，如有需要请前往设置调整日志等级'

let env
before(async () => {
  env = await startPanel()
})
after(() => env?.close())
// Each test starts from a fresh page (new store) on the overview.
beforeEach(async () => {
  await env.reopen()
})

const openLog = (status, beforeChoosing) => openPage(env, 'log', { status, beforeChoosing })

test('backlog first, then the hint, then new chunks; line feeds and colours take effect', async () => {
  await openLog({ loglevel: 2 }, () => {
    for (const c of ['first', 'second', 'third\n\n']) env.bridge.push('log', c)
  })
  await waitForLines(env.page, ['first', 'second', 'third', HINT])

  env.bridge.push('log', 'a\nb')
  env.bridge.push('log', '\x1b[31mred text\x1b[0m plain 中文 ->')
  await waitForLines(env.page, ['first', 'second', 'third', HINT, 'a', 'b', 'red text plain 中文 ->'])
  // The red part is drawn in the terminal's palette red, the rest is not.
  const red = await env.page.locator('.xterm-rows span.xterm-fg-1').allInnerTexts()
  assert.deepEqual(red.join(''), 'red text')
  const state = await terminalState(env.page)
  assert.equal(state.fontSize, 15)
  assert.deepEqual(env.page.pageErrors, [])
  await screenshot(env.page, 'log-page')
})

test('no hint at INFO or unset; the backlog waits for the next chunk', async () => {
  for (const level of [4, undefined]) {
    await env.reopen()
    await openLog(level === undefined ? {} : { loglevel: level }, () => env.bridge.push('log', 'queued before'))
    await sleep(300)
    assert.deepEqual(await terminalLines(env.page), [])
    env.bridge.push('log', 'after open')
    await waitForLines(env.page, ['queued before', 'after open'])
  }
})

test('only the newest 500 chunks wait while the page is closed; leaving the page discards the view', async () => {
  await openLog({ loglevel: 3 })
  env.bridge.push('log', 'seen once')
  await waitForLines(env.page, [HINT, 'seen once'])

  await choosePage(env.page, 'overview')
  for (let i = 0; i < 600; i++) env.bridge.push('log', `n${i}`)
  await waitFor(() => env.page.evaluate(() => document.body !== null), 1000)
  await sleep(300)
  await choosePage(env.page, 'log')
  await env.page.locator('[data-test=log-terminal] .xterm').waitFor({ timeout: 10000 })
  // The queue kept n100..n599. The page takes entries off as soon as the
  // queue grows, so the hint (a 501st entry) pushes nothing out.
  const want = []
  for (let i = 100; i < 600; i++) want.push(`n${i}`)
  want.push(HINT)
  await waitForLines(env.page, want)
})

test('follow keeps the newest line in view; off, the view stays where it was scrolled', async () => {
  await openLog({ loglevel: 4 })
  // The cell is measured again once the web font is in, which puts the view
  // back at the newest line: scrolling before that would be undone.
  await env.page.locator('[data-test=log-terminal][data-font-ready=true]').waitFor({ timeout: 15000 })
  env.bridge.push('log', Array.from({ length: 300 }, (_, i) => `line ${i}`).join('\n'))
  await waitFor(async () => (await terminalLines(env.page))?.length === 300, 5000, '300 lines')
  let s = await terminalState(env.page)
  assert.ok(s.baseY > 0)
  assert.equal(s.viewportY, s.baseY)

  // Follow on: a scrolled-up view jumps back at the next line feed.
  await env.page.locator('[data-test=log-terminal]').hover()
  await env.page.mouse.wheel(0, -2000)
  await waitFor(async () => (await terminalState(env.page)).viewportY < s.baseY, 3000, 'scrolled up')
  env.bridge.push('log', 'follow on')
  await waitFor(
    async () => {
      const t = await terminalState(env.page)
      return t.viewportY === t.baseY
    },
    3000,
    'back at newest',
  )

  // Follow off: the closed lock, filled in the primary colour.
  const btn = env.page.locator('.log-follow')
  await btn.click()
  await waitFor(async () => (await btn.getAttribute('class')).includes('el-button--primary'), 2000, 'filled button')
  assert.equal(await env.page.locator('[data-test=log-terminal]').getAttribute('data-follow'), 'false')
  await env.page.locator('[data-test=log-terminal]').hover()
  await env.page.mouse.wheel(0, -2000)
  await waitFor(
    async () => (await terminalState(env.page)).viewportY < (await terminalState(env.page)).baseY,
    3000,
    'scrolled up',
  )
  const held = (await terminalState(env.page)).viewportY
  for (let i = 0; i < 20; i++) env.bridge.push('log', `while off ${i}`)
  await waitFor(async () => (await terminalLines(env.page)).at(-1) === 'while off 19', 3000, 'chunks written')
  s = await terminalState(env.page)
  assert.equal(s.viewportY, held)
  assert.ok(s.baseY > held)
  await screenshot(env.page, 'log-follow-off')

  // Follow on again: the next chunk brings the newest line into view.
  await btn.click()
  await waitFor(async () => !(await btn.getAttribute('class')).includes('el-button--primary'), 2000, 'plain button')
  env.bridge.push('log', 'follow again')
  await waitFor(
    async () => {
      const t = await terminalState(env.page)
      return t.viewportY === t.baseY
    },
    3000,
    'back at newest',
  )
})

test('the trash button clears the view; later chunks are written normally', async () => {
  await openLog({ loglevel: 5 })
  env.bridge.push('log', 'one\ntwo\nthree')
  await waitForLines(env.page, ['one', 'two', 'three'])
  await env.page.locator('.log-clear').click()
  await waitForLines(env.page, [])
  env.bridge.push('log', 'after clear')
  await waitForLines(env.page, ['after clear'])
})

test('zoom moves in tenths between 0.7 and 1.5 of the root font size', async () => {
  await openLog({ loglevel: 4 })
  const host = env.page.locator('[data-test=log-terminal]')
  const before = await terminalState(env.page)
  const sizes = []
  for (let i = 0; i < 6; i++) {
    await env.page.locator('.log-zoom-in').click()
    sizes.push((await terminalState(env.page)).fontSize)
  }
  assert.deepEqual(
    sizes.map((v) => Math.round(v * 10) / 10),
    [17.6, 19.2, 20.8, 22.4, 24, 24],
  )
  assert.equal(await host.getAttribute('data-zoom'), '15')
  const after = await terminalState(env.page)
  assert.ok(after.cols < before.cols, 'a larger font fits fewer columns')

  const down = []
  for (let i = 0; i < 9; i++) {
    await env.page.locator('.log-zoom-out').click()
    down.push((await terminalState(env.page)).fontSize)
  }
  assert.deepEqual(
    down.map((v) => Math.round(v * 10) / 10),
    [22.4, 20.8, 19.2, 17.6, 16, 14.4, 12.8, 11.2, 11.2],
  )
  assert.equal(await host.getAttribute('data-zoom'), '7')
})
