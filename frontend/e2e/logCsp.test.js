// The log page under the page's content security policy (the static server
// sends it with every file): the terminal, its add-ons and its web font load
// and work, and nothing is refused.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { startPanel, waitFor } from './support/index.js'
import { PAGE_CSP } from './support/static.js'
import { openPage, waitForLines } from './pageHelpers.js'

let env
before(async () => {
  env = await startPanel({ connect: false })
})
after(() => env?.close())

test('the log page and its terminal work under the policy, nothing refused', async () => {
  const { page } = env
  // Every refusal from here on, with what was refused and by which rule.
  await page.context().addInitScript(() => {
    window.__refused = []
    document.addEventListener('securitypolicyviolation', (e) =>
      window.__refused.push(`${e.effectiveDirective} ${e.blockedURI} ${e.sourceFile}:${e.lineNumber}`),
    )
  })
  const answer = await page.reload()
  assert.equal(answer.headers()['content-security-policy'], PAGE_CSP)
  await env.bridge.waitForClients(1)

  await openPage(env, 'log', { status: { loglevel: 4 } })
  env.bridge.push('log', '\x1b[32mok\x1b[0m -> => != 中文')
  await waitForLines(page, ['ok -> => != 中文'])
  // The web font arrived and the terminal measured its cell with it.
  await waitFor(() => page.evaluate(() => document.fonts.check('15px "Fira Code Web"')), 10000, 'the log font')
  const font = await page.evaluate(() => getComputedStyle(document.querySelector('.xterm-rows')).fontFamily)
  assert.match(font, /Fira Code Web/)
  // Colours are inline styles or classes the terminal's style sheet defines.
  assert.equal(await page.locator('.xterm-rows span.xterm-fg-2').innerText(), 'ok')

  assert.deepEqual(await page.evaluate(() => window.__refused), [])
  assert.deepEqual(
    page.consoleLines.filter((l) => /Content Security Policy|ligatures unavailable/i.test(l)),
    [],
  )
  assert.deepEqual(page.pageErrors, [])
})
