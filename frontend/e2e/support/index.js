// Browser-test harness for the panel's front end.
//
// What it gives a test (node:test, one file at a time: the bridge port is
// fixed, so `npm run e2e` runs files one after another):
//   - ScriptedBridge: a WebSocket server on ws://127.0.0.1:20730/ws, the
//     address the page always dials. bridge.push(command, data, success)
//     and bridge.pushJson(command, value) send envelopes to every connected
//     page; bridge.received holds what the pages sent (parsed), in order;
//     bridge.stop() drops every connection and stops listening, start()
//     brings it back (the page reconnects 3 s after each close).
//     Handshakes must present bridge.token as the subprotocol
//     "orvane.<token>" (403 otherwise, counted in bridge.refusedCount).
//   - serveDist(dir, { token }): a static server for frontend/dist on
//     127.0.0.1:<free port>; "/bridge-token" answers the token, as the
//     program's window does for its page.
//   - launchChromium() / openPanel(browser, url): Debian's /usr/bin/chromium
//     through playwright-core; page.consoleLines collects console output.
//   - waitFor(cond, ms), sleep(ms).
//   - startPanel(): all of the above in one call, for the common case.
//
// Build first (`npm run build`); run inside scripts/netns.sh so nothing
// leaves the machine:
//   cd frontend && npm run build && ../scripts/netns.sh npm run e2e
//
// Typical use:
//   import { test, before, after } from 'node:test'
//   import { startPanel } from './support/index.js'
//   let env
//   before(async () => { env = await startPanel() })
//   after(() => env.close())
//   test('shows the uuid', async () => {
//     env.bridge.pushJson('stats', { connected: true, uuid: 'u-1' })
//     await env.page.locator('[data-test=device]', { hasText: 'u-1' }).waitFor()
//   })
import { ScriptedBridge } from './bridge.js'
import { serveDist } from './static.js'
import { launchChromium, openPanel } from './browser.js'

export { ScriptedBridge, BRIDGE_PORT, newBridgeToken } from './bridge.js'
export { serveDist, DIST_DIR } from './static.js'
export { launchChromium, openPanel, CHROMIUM_ARGS } from './browser.js'
export { waitFor, sleep } from './wait.js'

// Starts the bridge, the static server and Chromium, opens the panel and
// waits until it has connected. Returns { bridge, site, browser, page,
// reload(), close() }. Pass { connect: false } to skip the wait.
export async function startPanel({ connect = true, viewport } = {}) {
  const bridge = new ScriptedBridge()
  await bridge.start()
  const site = await serveDist(undefined, { token: () => bridge.token })
  const browser = await launchChromium()
  const env = {
    bridge,
    site,
    browser,
    page: await openPanel(browser, site.url, { viewport }),
    // A fresh page (new store) on the same bridge and browser.
    async reopen() {
      await env.page.context().close()
      env.page = await openPanel(browser, site.url, { viewport })
      if (connect) await bridge.waitForClients(1)
      return env.page
    },
    async close() {
      await browser.close().catch(() => {})
      await site.close()
      await bridge.stop()
    },
  }
  if (connect) await bridge.waitForClients(1)
  return env
}
