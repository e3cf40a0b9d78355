import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { startPanel } from './support/index.js'

let env
before(async () => {
  env = await startPanel()
})
after(() => env?.close())

test('the page connects and shows a pushed uuid', async () => {
  env.bridge.pushJson('stats', { connected: true, uuid: 'u-smoke' })
  await env.page.locator('[data-test=device]', { hasText: 'u-smoke' }).waitFor({ timeout: 5000 })
  assert.deepEqual(env.page.pageErrors, [])
})
