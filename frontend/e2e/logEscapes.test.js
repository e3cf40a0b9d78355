// The agent's log may carry escape sequences meant to act on the panel: a
// hyperlink (OSC 8), a window title (OSC 0/1/2), a clipboard write (OSC 52).
// The log page shows them as text or not at all: activating a link opens no
// window and goes nowhere, the title and the clipboard stay as they were.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { startPanel, sleep } from './support/index.js'
import { openPage, waitForLines } from './pageHelpers.js'

const OSC = (body) => `\x1b]${body}\x07`
const link = (uri, text) => OSC(`8;;${uri}`) + text + OSC('8;;')
const base64 = (text) => Buffer.from(text).toString('base64')
const CLIPBOARD_BEFORE = 'copied by the user'

let env
before(async () => {
  env = await startPanel()
})
after(() => env?.close())

// The middle of the cell at (col, row) of the terminal's visible screen.
async function cellCentre(page, col, row) {
  const { cols, rows } = await page.evaluate(() => {
    const term = document.querySelector('[data-test=log-terminal]').terminal
    return { cols: term.cols, rows: term.rows }
  })
  const box = await page.locator('[data-test=log-terminal] .xterm-screen').boundingBox()
  return { x: box.x + ((col + 0.5) * box.width) / cols, y: box.y + ((row + 0.5) * box.height) / rows }
}

test('links, titles and clipboard requests in the log have no effect', async () => {
  const { page } = env
  const context = page.context()
  const popups = []
  const dialogs = []
  const navigations = []
  context.on('page', (p) => popups.push(p.url()))
  // A question the page might ask is answered yes: the worst case.
  page.on('dialog', (d) => {
    dialogs.push(d.message())
    d.accept().catch(() => {})
  })
  page.on('framenavigated', (f) => {
    if (f === page.mainFrame()) navigations.push(f.url())
  })
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(env.site.url).origin })
  await page.evaluate((text) => navigator.clipboard.writeText(text), CLIPBOARD_BEFORE)
  const url = page.url()
  const title = await page.title()

  await openPage(env, 'log', { status: { loglevel: 4 } })
  const lines = [
    `${link('http://127.0.0.1:9/phish', 'open http')} after`,
    `${link('javascript:document.title="owned"', 'run script')} after`,
    `${link('file:///etc/passwd', 'open file')} after`,
    `title${OSC('0;owned 0')}${OSC('1;owned 1')}${OSC('2;owned 2')} kept`,
    `clip${OSC(`52;c;${base64('written by the agent')}`)}${OSC('52;c;?')} kept`,
  ]
  for (const line of lines) env.bridge.push('log', line)
  // The links' text is there as plain text; the other sequences leave nothing.
  await waitForLines(page, ['open http after', 'run script after', 'open file after', 'title kept', 'clip kept'])

  // Point at each link, click it, press Enter on it, as a user might.
  for (let row = 0; row < 3; row++) {
    const at = await cellCentre(page, 2, row)
    await page.mouse.move(at.x, at.y)
    await sleep(300)
    const pointer = await page.locator('[data-test=log-terminal] .xterm-cursor-pointer').count()
    assert.equal(pointer, 0, `row ${row} is not drawn as a link`)
    await page.mouse.click(at.x, at.y)
    await page.mouse.click(at.x, at.y, { modifiers: ['Control'] })
    await page.keyboard.press('Enter')
    await sleep(300)
  }
  await sleep(500)

  assert.deepEqual(popups, [], 'no window opened')
  assert.deepEqual(dialogs, [], 'no question asked')
  assert.deepEqual(navigations, [], 'the page did not navigate')
  assert.equal(page.url(), url)
  assert.equal(await page.title(), title)
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), CLIPBOARD_BEFORE)
  assert.deepEqual(page.pageErrors, [])
})
