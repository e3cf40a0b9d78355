// "关于": the sidebar's entry opens a dialog with the panel's version and the
// third-party licences read from the notices.txt the build put beside the
// page (frontend/dist/notices.txt here: the page's own packages). A
// screenshot goes to frontend/test-results/about.png.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { startPanel, DIST_DIR } from './support/index.js'
import { screenshot } from './pageHelpers.js'

const NOTICES = fs.readFileSync(path.join(DIST_DIR, 'notices.txt'), 'utf8')
// What the file lists, read here without the page's parser: [name, licence].
const LISTED = [...NOTICES.matchAll(/^名称: (.*)\n版本: .*\n许可证: (.*)$/gm)].map((m) => [m[1], m[2]])
const VERSION = /^面板版本: (.*)$/m.exec(NOTICES)[1]

let env
let page
before(async () => {
  env = await startPanel({ viewport: { width: 1200, height: 820 } })
  page = env.page
})
after(() => env?.close())

const dialog = () => page.locator('.about-dialog')
const rows = () =>
  page
    .locator('[data-test=about-list] .el-table__body-wrapper tr.el-table__row')
    .evaluateAll((trs) => trs.map((tr) => [...tr.querySelectorAll('td')].slice(1).map((td) => td.textContent.trim())))

test('the notices file lists the page bundle and its font', () => {
  const names = LISTED.map(([n]) => n)
  for (const name of ['vue', 'element-plus', 'pinia', '@xterm/xterm']) assert.ok(names.includes(name), name)
  assert.deepEqual(
    LISTED.find(([n]) => n.includes('@fontsource/fira-code')),
    ['Fira Code (@fontsource/fira-code)', 'OFL-1.1'],
  )
  for (const tool of ['vite', 'eslint', 'playwright-core']) assert.ok(!names.includes(tool), tool)
})

test('关于 shows the version and every licence of the file; a row opens its licence text', async () => {
  await page.locator('[data-test=about-open]', { hasText: '关于' }).click()
  await dialog().locator('[data-test=about-list]').waitFor()
  assert.equal(await dialog().locator('.el-dialog__title').innerText(), '关于 Orvane控制面板')
  // No agent yet: the version comes from the notices file.
  assert.equal(await dialog().locator('[data-test=about-version]').innerText(), `版本：v${VERSION}`)
  const shown = await rows()
  assert.equal(shown.length, LISTED.length)
  assert.deepEqual(
    shown.map(([name, , licence]) => [name, licence]),
    LISTED,
  )
  const font = shown.find(([name]) => name.includes('Fira Code'))
  assert.deepEqual(font, ['Fira Code (@fontsource/fira-code)', font[1], 'OFL-1.1', '内嵌字体'])

  await dialog().locator('tr.el-table__row', { hasText: 'Fira Code' }).locator('.el-table__expand-icon').click()
  const text = dialog().locator('[data-test=about-licence]')
  await text.waitFor()
  assert.match(await text.innerText(), /SIL OPEN FONT LICENSE Version 1\.1/)
  await text.scrollIntoViewIfNeeded()
  await screenshot(page, 'about')
  await dialog().locator('.el-dialog__headerbtn').click()
  await dialog().waitFor({ state: 'hidden' })
})

test("with an agent connected the version is the program's own", async () => {
  env.bridge.pushJson('stats', { connected: true, app_version: 'v9.8.7' })
  await page.locator('[data-test=app-version]', { hasText: 'v9.8.7' }).waitFor()
  await page.locator('[data-test=about-open]').click()
  await dialog().locator('[data-test=about-version]', { hasText: '版本：v9.8.7' }).waitFor()
  assert.equal((await rows()).length, LISTED.length)
})
