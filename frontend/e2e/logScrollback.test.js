// The log terminal's scroll-back is bounded by bytes as well as by lines:
// its length follows the view's width, through window resizes both ways.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { startPanel, waitFor } from './support/index.js'
import { openPage, waitForLines } from './pageHelpers.js'
import { scrollbackLines, SCROLLBACK_MAX_LINES } from '../src/rules/log.js'

let env
before(async () => {
  env = await startPanel({ viewport: { width: 1280, height: 800 } })
})
after(() => env?.close())

const terminalSize = (page) =>
  page.evaluate(() => {
    const term = document.querySelector('[data-test=log-terminal]').terminal
    return { cols: term.cols, scrollback: term.options.scrollback }
  })

test('the scroll-back length follows the width of the view', async () => {
  const { page } = env
  await openPage(env, 'log', { status: { loglevel: 4 } })
  env.bridge.push('log', 'first line')
  await waitForLines(page, ['first line'])
  // The cell is measured again once the web font is in; widths count from then.
  await page.locator('[data-font-ready=true]').waitFor({ timeout: 10000 })

  const seen = []
  for (const width of [1280, 2400, 700, 1280]) {
    await page.setViewportSize({ width, height: 800 })
    // Wait for the fit to the new width, then for the length that goes with it.
    const size = await waitFor(
      async () => {
        const s = await terminalSize(page)
        return s.scrollback === scrollbackLines(s.cols) && (seen.length === 0 || s.cols !== seen.at(-1).cols) ? s : null
      },
      10000,
      `the scroll-back at ${width} px`,
    )
    seen.push({ width, ...size })
  }
  const [normal, wide, narrow, again] = seen
  assert.ok(wide.cols > normal.cols && narrow.cols < normal.cols, JSON.stringify(seen))
  assert.ok(wide.scrollback < normal.scrollback && normal.scrollback < narrow.scrollback, JSON.stringify(seen))
  assert.ok(normal.scrollback < SCROLLBACK_MAX_LINES)
  assert.deepEqual(again, { ...normal, width: 1280 })
  await waitForLines(page, ['first line'])
  assert.deepEqual(page.pageErrors, [])
})
