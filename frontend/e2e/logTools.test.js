// The log page's find bar, copying and saving, in Chromium against the
// scripted bridge.
import { test, before, after, beforeEach } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import { startPanel, waitFor, sleep } from './support/index.js'
import { connectAgent, choosePage, openPage, terminalLines, terminalState, screenshot, notices } from './pageHelpers.js'

let env
let page
before(async () => {
  env = await startPanel()
})
after(() => env?.close())
beforeEach(async () => {
  page = await env.reopen()
})

const findBar = () => page.locator('[data-test=log-find]')
const findInput = () => findBar().getByPlaceholder('查找日志')
const count = () => findBar().locator('[data-test=log-find-count]')
async function hasCount(text) {
  let last
  await waitFor(async () => (last = await count().innerText()) === text, 5000, `count ${text}`).catch((err) => {
    err.message += ` (shows "${last}")`
    throw err
  })
}

async function openLog(status = { loglevel: 4, hostname: 'edge/01 gw' }) {
  await openPage(env, 'log', { status })
  // Once the web font is in, the terminal is measured and fitted again,
  // which clears any selection (the current match): wait for that first.
  await page.locator('[data-test=log-terminal][data-font-ready=true]').waitFor({ timeout: 15000 })
}

// Writes `chunks` and waits until the last line shows.
async function logLines(chunks, lastLine) {
  for (const c of chunks) env.bridge.push('log', c)
  await waitFor(async () => (await terminalLines(page))?.at(-1) === lastLine, 5000, `"${lastLine}" in the terminal`)
}

const selectionText = () =>
  page.evaluate(() => document.querySelector('[data-test=log-terminal]').terminal.getSelection())

test('find: colour escapes and Chinese text, counts, next/previous, case toggle, Escape', async () => {
  await openLog()
  const red = (t) => `\x1b[31m${t}\x1b[0m`
  await logLines(
    [
      `MQTT ${red('连接')}断开 (1)`,
      `mq${red('tt')} 连接断开 (2)`, // a match split by colour escapes
      'mqtt reconnect ok',
      `\x1b[1;32m连接断开\x1b[0m (3) again 连接断开`,
    ],
    '连接断开 (3) again 连接断开',
  )
  await page.keyboard.press('Control+f')
  await findInput().waitFor()
  assert.equal(await findInput().evaluate((e) => e === document.activeElement), true, 'the box has the focus')

  // A new text starts at the newest match; Enter goes on from there.
  await findInput().fill('连接断开')
  await hasCount('4/4')
  assert.equal(await selectionText(), '连接断开')
  await page.keyboard.press('Enter')
  await hasCount('1/4')
  await page.keyboard.press('Enter')
  await hasCount('2/4')
  await page.keyboard.press('Shift+Enter')
  await hasCount('1/4')
  await findBar().locator('.log-find-next').click()
  await hasCount('2/4')
  await findBar().locator('.log-find-prev').click()
  await hasCount('1/4')
  // Matches are drawn highlighted, the current one apart.
  await waitFor(async () => (await page.locator('.xterm-decoration').count()) >= 4, 3000, 'highlights')
  await screenshot(page, 'log-find-bar')

  // Case-insensitive by default: "mqtt" finds MQTT, mq+tt across the colour change, and mqtt.
  await findInput().fill('mqtt')
  await hasCount('3/3')
  await findBar().locator('.log-find-case').click()
  assert.equal(await findBar().locator('.log-find-case').getAttribute('aria-pressed'), 'true')
  await hasCount('2/2')
  await findInput().fill('MQTT')
  await hasCount('1/1')
  await findInput().fill('no such text')
  await hasCount('0/0')

  // Escape closes the bar, drops the highlights and gives the terminal the keyboard.
  await findInput().press('Escape')
  await findBar().waitFor({ state: 'hidden' })
  assert.equal(await page.locator('.xterm-decoration-container .xterm-decoration').count(), 0)
  assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('xterm-helper-textarea')), true)

  // The round button opens it too.
  await page.locator('.log-find-open').click()
  await findInput().waitFor()
  assert.deepEqual(page.pageErrors, [])
})

test('find with follow off: new lines do not move the view', async () => {
  await openLog()
  await logLines(
    [Array.from({ length: 400 }, (_, i) => `line ${i}${i === 350 ? ' needle' : ''}`).join('\n')],
    'line 399',
  )
  await page.locator('.log-follow').click()
  await page.locator('[data-test=log-terminal]').hover()
  await page.mouse.wheel(0, -3000)
  await waitFor(
    async () => {
      const s = await terminalState(page)
      return s.viewportY < s.baseY
    },
    3000,
    'scrolled up',
  )

  await page.keyboard.press('Control+f')
  await findInput().fill('needle')
  await hasCount('1/1').catch((e) => {
    e.message += JSON.stringify(page.pageErrors)
    throw e
  })
  const held = (await terminalState(page)).viewportY
  for (let i = 0; i < 30; i++) env.bridge.push('log', `later ${i} needle`)
  await waitFor(async () => (await terminalLines(page)).at(-1) === 'later 29 needle', 5000, 'later lines')
  // The highlights follow the new lines (after their 200 ms pause); the view stays.
  await waitFor(async () => (await count().innerText()).endsWith('/31'), 5000, '31 matches')
  await sleep(500)
  assert.equal((await terminalState(page)).viewportY, held)
  assert.equal(await page.locator('[data-test=log-terminal]').getAttribute('data-follow'), 'false')
})

test('find stays right across wrapped rows, wide characters and lines dropping off the top', async () => {
  await openLog()
  const cols = await page.evaluate(() => document.querySelector('[data-test=log-terminal]').terminal.cols)
  // A match that starts on one row and ends on the next, after wide characters.
  const wrapped = '宽'.repeat(Math.floor((cols - 4) / 2)) + 'ab NEEDLE-x tail'
  await logLines([wrapped, 'short NEEDLE-y', 'end'], 'end')
  await page.keyboard.press('Control+f')
  await findInput().fill('needle-')
  await hasCount('2/2')
  assert.equal(await selectionText(), 'NEEDLE-')
  await page.keyboard.press('Enter')
  await hasCount('1/2')
  assert.equal((await selectionText()).replace(/\s/g, ''), 'NEEDLE-', 'the selection across the row end')

  // A short scroll-back: old rows go off the top while the bar is open.
  await page.evaluate(() => {
    document.querySelector('[data-test=log-terminal]').terminal.options.scrollback = 100
  })
  const many = Array.from({ length: 400 }, (_, i) => `row ${i}${i % 50 === 0 ? ' needle-' + i : ''}`)
  env.bridge.push('log', many.join('\n'))
  await waitFor(async () => (await terminalLines(page)).at(-1) === 'row 399', 5000, 'rows written')
  // Only the rows still held count: needles 300 and 350 (and none of the first lines).
  const rows = await page.evaluate(
    () => document.querySelector('[data-test=log-terminal]').terminal.buffer.active.length,
  )
  assert.ok(rows < 200, `the scroll-back kept ${rows} rows`)
  await waitFor(async () => (await count().innerText()).endsWith('/2'), 5000, 'two matches left')
  await findInput().fill('needle-3')
  await hasCount('2/2')
  assert.equal(await selectionText(), 'needle-3')
  await page.keyboard.press('Shift+Enter')
  await hasCount('1/2')
  assert.equal(await selectionText(), 'needle-3')
  const state = await terminalState(page)
  const sel = await page.evaluate(() =>
    document.querySelector('[data-test=log-terminal]').terminal.getSelectionPosition(),
  )
  assert.ok(
    sel.start.y >= state.viewportY && sel.start.y < state.viewportY + state.rows,
    'the current match is in view',
  )
})

test('find in one line wrapped over a thousand rows with a hundred thousand matches', async () => {
  await openLog()
  // 200 KB in one line: placing each match by reading every row before it
  // took time growing with the square of the line's length.
  const long = 'start' + ' ab'.repeat(100000) + ' end'
  await logLines([long, 'after'], 'after')
  await page.keyboard.press('Control+f')
  await findInput().fill('ab')
  await hasCount('100000/100000')
  assert.equal(await selectionText(), 'ab')
  await page.keyboard.press('Enter')
  await hasCount('1/100000')
  assert.equal(await selectionText(), 'ab')
  await page.keyboard.press('Shift+Enter')
  await hasCount('100000/100000')
  assert.equal(await selectionText(), 'ab')
  assert.deepEqual(page.pageErrors, [])
})

test('copy: a mouse selection and Ctrl+C give the plain text; selecting never toggles follow', async () => {
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(page.url()).origin })
  await openLog()
  await logLines(['\x1b[31mERROR\x1b[0m \x1b[1m连接断开\x1b[0m code=7'], 'ERROR 连接断开 code=7')

  for (const followOn of [true, false]) {
    if (!followOn) await page.locator('.log-follow').click()
    const want = String(followOn)
    assert.equal(await page.locator('[data-test=log-terminal]').getAttribute('data-follow'), want)
    // Drag over the first row of the terminal.
    const row = await page.locator('.xterm-screen').boundingBox()
    await page.mouse.move(row.x + 2, row.y + 6)
    await page.mouse.down()
    await page.mouse.move(row.x + row.width - 4, row.y + 6, { steps: 8 })
    await page.mouse.up()
    await waitFor(async () => (await selectionText()).startsWith('ERROR'), 3000, 'a selection')
    assert.equal(
      await page.locator('[data-test=log-terminal]').getAttribute('data-follow'),
      want,
      'the selection toggled follow',
    )

    await page.evaluate(() => navigator.clipboard.writeText('before'))
    await page.keyboard.press('Control+c')
    let clip
    await waitFor(
      async () => (clip = await page.evaluate(() => navigator.clipboard.readText())) !== 'before',
      3000,
      'clipboard text',
    )
    assert.equal(clip.trimEnd(), 'ERROR 连接断开 code=7')
    assert.ok(!clip.includes('\x1b'), 'escapes on the clipboard')
  }
})

test('save: Ctrl+S offers the whole scroll-back as plain UTF-8 text under the default name', async () => {
  await openLog({ loglevel: 4, hostname: 'edge/01 gw' })
  const long = '长'.repeat(120) + ' end-of-long-line'
  const lines = Array.from({ length: 2000 }, (_, i) => `\x1b[3${i % 7}m第${i}行\x1b[0m line ${i}`)
  await logLines([lines.join('\n'), long, 'done'], 'done')

  const [download] = await Promise.all([page.waitForEvent('download'), page.keyboard.press('Control+s')])
  const name = download.suggestedFilename()
  assert.match(name, /^orvane-edge_01_gw-\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.log$/)
  const text = fs.readFileSync(await download.path(), 'utf8')
  fs.writeFileSync('/tmp/save-have.txt', text)
  const want = [...lines.map((_, i) => `第${i}行 line ${i}`), long, 'done'].join('\n') + '\n'
  assert.equal(text, want)
  await waitFor(
    async () => (await notices(page)).some((t) => t.includes(`日志已交给浏览器下载：${name}`)),
    3000,
    'notice',
  )

  // The round button does the same.
  const [again] = await Promise.all([page.waitForEvent('download'), page.locator('.log-save').click()])
  const second = fs.readFileSync(await again.path(), 'utf8')
  fs.writeFileSync('/tmp/save-again.txt', second)
  assert.equal(second, want)
})

test('save: what a window host reports becomes the notice', async () => {
  await page.addInitScript(() => {
    window.orvaneHost = { saves: true }
  })
  page = await (async () => {
    await page.reload()
    await env.bridge.waitForClients(1)
    return page
  })()
  await openLog({ loglevel: 4, ip_addresses: ['192.168.1.20'] })
  await logLines(['saved line'], 'saved line')
  const reports = [
    [{ state: 'saved', path: '/home/user/logs/x.log' }, '日志已保存到 /home/user/logs/x.log'],
    [{ state: 'failed', error: 'Permission denied' }, '日志保存失败：Permission denied'],
    [{ state: 'cancelled' }, '已取消保存日志'],
  ]
  for (const [detail, notice] of reports) {
    const [download] = await Promise.all([page.waitForEvent('download'), page.keyboard.press('Control+s')])
    const name = download.suggestedFilename()
    assert.match(name, /^orvane-192\.168\.1\.20-/)
    // A report for another file changes nothing.
    await page.evaluate(
      (d) => window.dispatchEvent(new CustomEvent('orvane-save', { detail: { ...d, name: 'other.log' } })),
      detail,
    )
    await sleep(200)
    assert.ok(!(await notices(page)).some((t) => t.includes(notice)))
    await page.evaluate(
      ([d, n]) => window.dispatchEvent(new CustomEvent('orvane-save', { detail: { ...d, name: n } })),
      [detail, name],
    )
    await waitFor(async () => (await notices(page)).some((t) => t.includes(notice)), 3000, notice)
    if (detail.state === 'saved') await screenshot(page, 'log-save-notice')
    await sleep(3200) // the notice goes before the next one
  }
})

test('the keys do nothing on the other pages', async () => {
  await connectAgent(env, { loglevel: 4 })
  for (const key of ['settings', 'overview', 'vnodes']) {
    await choosePage(page, key)
    await sleep(200)
    let downloaded = false
    page.once('download', () => (downloaded = true))
    await page.keyboard.press('Control+f')
    await page.keyboard.press('Control+s')
    await sleep(500)
    assert.equal(await findBar().count(), 0)
    assert.equal(downloaded, false)
    assert.deepEqual(await notices(page), [])
  }
})
