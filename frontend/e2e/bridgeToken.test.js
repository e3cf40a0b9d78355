// The page presents the bridge token it reads from its own tree before
// every attempt; without the right one the bridge refuses it, and a token
// that cannot be read counts as a failed attempt (retried every 3 s).
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { ScriptedBridge, serveDist, launchChromium, openPanel, newBridgeToken, waitFor } from './support/index.js'

let bridge, site, browser, page
let served // what "/bridge-token" answers; null: not found

before(async () => {
  bridge = new ScriptedBridge()
  served = bridge.token
  await bridge.start()
  site = await serveDist(undefined, { token: () => served })
  browser = await launchChromium()
  page = await openPanel(browser, site.url)
  await bridge.waitForClients(1)
})
after(async () => {
  await browser?.close().catch(() => {})
  await site?.close()
  await bridge?.stop()
})

const reconnectingSince = (from) => page.consoleLines.slice(from).filter((l) => l === 'WebSocket reconnecting').length

test('the page offers exactly its token as the subprotocol and is accepted', async () => {
  assert.equal(
    await page.evaluate(() => performance.getEntriesByName(location.origin + '/bridge-token').length > 0),
    true,
  )
  assert.equal(bridge.refusedCount, 0)
  bridge.push('stats', JSON.stringify({ connected: true }))
  await page.locator('[data-test=agent-link]', { hasText: '已连接到Orvane' }).waitFor()
})

test('a wrong token is refused and retried; the right one is read afresh on the next attempt', async () => {
  const from = page.consoleLines.length
  served = newBridgeToken() // the page will read a token the bridge does not know
  await bridge.stop()
  await bridge.start()
  await waitFor(() => bridge.refusedCount >= 2, 12000, 'two refused attempts')
  assert.equal(bridge.openClients, 0)
  assert.ok(reconnectingSince(from) >= 2)

  bridge.token = served // as a new start of the program: page and bridge agree again
  await bridge.waitForClients(1, 8000)
  assert.deepEqual(page.pageErrors, [])
})

test('a token that cannot be read is a failed attempt: no handshake, the status resets, retries go on', async () => {
  const from = page.consoleLines.length
  const refused = bridge.refusedCount
  const connections = bridge.connectionCount
  served = null
  await bridge.stop()
  await bridge.start()
  await waitFor(() => reconnectingSince(from) >= 2, 12000, 'two attempts without a token')
  assert.equal(bridge.refusedCount, refused, 'no handshake was tried')
  assert.equal(bridge.connectionCount, connections)
  const lines = page.consoleLines.slice(from)
  assert.ok(lines.includes('WebSocket error') && lines.includes('WebSocket disconnected'), lines.join('\n'))
  await page.locator('[data-test=agent-link]', { hasText: '未连接到Orvane' }).waitFor()

  served = bridge.token
  await bridge.waitForClients(1, 8000)
})
