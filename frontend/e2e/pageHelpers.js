// Helpers the page tests share: connecting the scripted agent, choosing a
// menu page, reading the log terminal and saving screenshots.
import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { waitFor } from './support/index.js'

export const RESULTS_DIR = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'test-results')

// Pushes a snapshot of a connected agent and waits for the menu to allow the
// agent pages.
export async function connectAgent(env, status = {}) {
  env.bridge.pushJson('stats', { connected: true, ...status })
  await env.page.locator('[data-page-key=log]:not(.is-disabled)').waitFor({ timeout: 5000 })
}

export async function choosePage(page, key) {
  await page.locator(`[data-page-key=${key}]`).click()
}

// What shows that a page is drawn (for the log page, its terminal).
const PAGE_DRAWN = {
  overview: '.overview',
  log: '[data-test=log-terminal] .xterm',
  vnodes: '.vnode-page',
  settings: '.settings-page',
}

// The set-up the page tests share: a connected agent's snapshot (`status`),
// then `beforeChoosing()` if given (envelopes that should already be there
// when the page opens), then the menu entry `key`, and the page drawn.
export async function openPage(env, key, { status = {}, beforeChoosing } = {}) {
  await connectAgent(env, status)
  await beforeChoosing?.()
  await choosePage(env.page, key)
  await env.page.locator(PAGE_DRAWN[key]).waitFor({ timeout: 10000 })
}

// Every line of the log terminal's buffer, trailing empty lines left out.
export async function terminalLines(page) {
  const lines = await page.evaluate(() => {
    const term = document.querySelector('[data-test=log-terminal]')?.terminal
    if (!term) return null
    const buf = term.buffer.active
    const out = []
    for (let i = 0; i < buf.length; i++) out.push(buf.getLine(i).translateToString(true))
    return out
  })
  if (lines === null) return null
  while (lines.length && lines[lines.length - 1] === '') lines.pop()
  return lines
}

// Waits until the terminal shows exactly `want` (after xterm has parsed).
export async function waitForLines(page, want, timeoutMs = 5000) {
  let last
  try {
    await waitFor(
      async () => {
        last = await terminalLines(page)
        return JSON.stringify(last) === JSON.stringify(want)
      },
      timeoutMs,
      'terminal lines',
    )
  } catch (err) {
    err.message += `\n  want: ${JSON.stringify(want)}\n  have: ${JSON.stringify(last)}`
    throw err
  }
}

export async function terminalState(page) {
  return page.evaluate(() => {
    const term = document.querySelector('[data-test=log-terminal]').terminal
    const buf = term.buffer.active
    return {
      viewportY: buf.viewportY,
      baseY: buf.baseY,
      fontSize: term.options.fontSize,
      rows: term.rows,
      cols: term.cols,
    }
  })
}

export async function screenshot(page, name) {
  fs.mkdirSync(RESULTS_DIR, { recursive: true })
  await page.screenshot({ path: path.join(RESULTS_DIR, `${name}.png`) })
}

// The text of the notices on screen.
export async function notices(page) {
  return page.locator('.el-message').allInnerTexts()
}
