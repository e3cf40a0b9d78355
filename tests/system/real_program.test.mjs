// The whole product at once: the real orvane-gui (bridge, pollers,
// discovery) against the demo agent, with the built front end in Chromium
// speaking to the real bridge, plus a screenshot of the program's own
// WebKitGTK window. Run by real-program.test.sh (private namespace, Xvfb).
//
// The program's bridge accepts only its window's page origin and only a
// handshake that presents its per-start token; Chromium reaches it through
// origin_proxy.mjs, which presents that origin, and the page reads the token
// from the test's page server, which takes it from the program's file.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { spawn, execFileSync } from 'node:child_process'
import fs from 'node:fs'
import net from 'node:net'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { serveDist, launchChromium, openPanel, CHROMIUM_ARGS, waitFor } from '../../frontend/e2e/support/index.js'
import { choosePage, terminalLines } from '../../frontend/e2e/pageHelpers.js'
import { startOriginProxy } from './origin_proxy.mjs'

const here = path.dirname(fileURLToPath(import.meta.url))
const sourceDir = path.resolve(here, '../..')
const binaryDir = process.env.ORVANE_BINARY_DIR ?? path.join(sourceDir, 'build')
const resultsDir = path.join(binaryDir, 'test-results')
// The Linux window's origin: the one after the Windows block of page_origin.h.
const originHeader = fs.readFileSync(path.join(sourceDir, 'src/platform/page_origin.h'), 'utf8')
const pageOrigin = originHeader.slice(originHeader.indexOf('#else')).match(/kPageOrigin = "([^"]+)"/)[1]

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-system-'))
const agentConfig = path.join(work, 'agent.json')
const children = []
let gui, proxy, site, browser, page

function start(name, args, env = {}) {
  const out = fs.openSync(path.join(work, `${name}.out`), 'w')
  const err = fs.openSync(path.join(work, `${name}.err`), 'w')
  const child = spawn(args[0], args.slice(1), { env: { ...process.env, ...env }, stdio: ['ignore', out, err] })
  children.push(child)
  return child
}
const readOut = (name, stream = 'err') => fs.readFileSync(path.join(work, `${name}.${stream}`), 'utf8')

function portOpen(port) {
  return new Promise((resolve) => {
    const s = net.connect(port, '127.0.0.1', () => {
      s.destroy()
      resolve(true)
    })
    s.on('error', () => resolve(false))
  })
}

function agentFile() {
  try {
    return JSON.parse(fs.readFileSync(agentConfig, 'utf8'))
  } catch {
    return null
  }
}

// The running program's bridge token, from its owner-only file in the
// user's private directory (under TMPDIR, as the program was started).
const tokenFile = path.join(work, `orvane-gui-${process.geteuid()}`, 'orvane-gui.token')
const programToken = () => fs.readFileSync(tokenFile, 'utf8').trim()

const value = (label) => page.locator('.info-row', { hasText: label }).locator('.value')

async function notice(text) {
  await page.locator('.el-message', { hasText: text }).first().waitFor({ timeout: 10000 })
}

// Settings the panel's page has no field for, set through the agent's file:
// a save from the page must leave them as they are.
const UNSHOWN = { mq_url: 'tls://mq.example.com:8883', drop_storage: true, auto_update: true }

before(async () => {
  fs.mkdirSync(resultsDir, { recursive: true })
  fs.writeFileSync(agentConfig, JSON.stringify({ config: { uuid: '5c1d2e3f-4a5b-4c6d-8e7f-9a0b1c2d3e4f', ...UNSHOWN, mq_address: 'mq.example.com', mq_port: '8883', vnc_port: 5900 } }))
  start('agent', [path.join(binaryDir, 'orvane-demo-agent'), '--config', agentConfig])
  await waitFor(() => portOpen(10101), 20000, 'the demo agent on 10101')
  gui = start('gui', [path.join(binaryDir, 'orvane-gui')], { TMPDIR: work, XDG_RUNTIME_DIR: '' })
  await waitFor(() => portOpen(20730), 30000, 'the bridge on 20730')
  proxy = await startOriginProxy({ origin: pageOrigin })
  // The page reads the program's token as its window would give it.
  site = await serveDist(undefined, { token: () => programToken() })
  browser = await launchChromium({
    args: [...CHROMIUM_ARGS, `--proxy-server=${proxy.url}`, '--proxy-bypass-list=<-loopback>'],
  })
  page = await openPanel(browser, site.url, { viewport: { width: 1200, height: 820 } })
})

after(async () => {
  await browser?.close().catch(() => {})
  await site?.close()
  await proxy?.close()
  // Wait for the programs to be gone: the next test needs their ports.
  await Promise.all(
    children
      .filter((child) => child.exitCode === null && child.signalCode === null)
      .map((child) => new Promise((resolve) => child.once('exit', resolve).kill('SIGKILL'))),
  )
  fs.rmSync(work, { recursive: true, force: true })
})

test('the panel shows the demo agent live, in Chromium and in its own window', async () => {
  await page.locator('[data-test=agent-link]', { hasText: '已连接到Orvane' }).waitFor({ timeout: 20000 })
  await waitFor(() => agentFile()?.config?.uuid, 5000, 'the agent configuration file')
  const uuid = agentFile().config.uuid
  await page.locator('[data-test=device]', { hasText: uuid }).waitFor({ timeout: 10000 })
  await waitFor(async () => (await value('主机名称').innerText()) === os.hostname(), 10000, 'the host name')
  assert.notEqual(await value('CPU型号').innerText(), '未知')
  assert.match(await value('内存状态').innerText(), /^已使用 .+，共 .+ \(\d+\.\d\d%\)$/)
  assert.equal(await page.locator('[data-test=app-version]').innerText(), 'v1.0.7')
  await page.screenshot({ path: path.join(resultsDir, 'system-overview.png') })

  // The program's own window shows the same agent (a picture to look at).
  await new Promise((resolve) => setTimeout(resolve, 2000))
  execFileSync('import', ['-window', 'root', path.join(resultsDir, 'system-window-overview.png')])

  // The bridge logged the page's accepted upgrades as 000 and 0B.
  assert.match(readOut('gui', 'out'), /"GET http:\/\/127\.0\.0\.1:20730\/ws HTTP\/1\.1" from 127\.0\.0\.1:\d+ - 000 0B in /)
})

test('a settings save reaches the agent and comes back in the next snapshot', async () => {
  const name = '测试设备 "引号" 😀'
  await choosePage(page, 'settings')
  const field = page.locator('.settings-form input[name=friendly_name]')
  await field.waitFor()
  await field.fill(name)
  await page.locator('.save-settings').click()
  await notice('配置已更新')
  await waitFor(() => agentFile()?.config?.friendly_name === name, 10000, 'the name in the agent file')
  // What the page does not show came back unchanged; the port is untouched.
  const saved = agentFile().config
  assert.deepEqual({ mq_url: saved.mq_url, drop_storage: saved.drop_storage, auto_update: saved.auto_update }, UNSHOWN)
  assert.equal(saved.vnc_port, 5900)
  await page.screenshot({ path: path.join(resultsDir, 'system-settings.png') })
  // The snapshot now carries it: the save button goes back to disabled.
  await waitFor(() => page.locator('.save-settings').isDisabled(), 10000, 'the form equal to the agent')
  await choosePage(page, 'overview')
  await waitFor(async () => (await value('设备名称').innerText()) === name, 10000, 'the new name on the overview')
  // Secrets never reach the program's log in the clear.
  const secret = agentFile().config.mq_token
  if (secret) assert.ok(!readOut('gui').includes(secret), 'the token shows in the log')
  assert.match(readOut('gui'), /level=info msg="sending response: \{Command:config Success:true Data:\}"/)
})

test('a workstation save reaches the agent', async () => {
  await choosePage(page, 'vnodes')
  await page.locator('.vnode-page').waitFor()
  await page.locator('.add-node').click()
  const card = page.locator('.node-card').last()
  await card.locator('.node-name input').fill('一号工位')
  await card.locator('.node-uuid input').fill('ws-uuid-1')
  await page.locator('.save-nodes').click()
  await notice('工位配置已保存')
  await waitFor(
    () => agentFile()?.vnode_config?.nodes?.some((n) => n.uuid === 'ws-uuid-1' && n.name === '一号工位'),
    10000,
    'the workstation in the agent file',
  )
  await page.screenshot({ path: path.join(resultsDir, 'system-vnodes.png') })
})

test("the log page shows the demo agent's coloured lines", async () => {
  await choosePage(page, 'log')
  await waitFor(async () => ((await terminalLines(page)) ?? []).length >= 3, 15000, 'agent log lines')
  const coloured = await page.evaluate(() => {
    const term = document.querySelector('[data-test=log-terminal]').terminal
    const buf = term.buffer.active
    for (let y = 0; y < buf.length; y++) {
      const line = buf.getLine(y)
      for (let x = 0; x < line.length; x++) {
        const cell = line.getCell(x)
        if (cell && (cell.isFgPalette() || cell.isFgRGB())) return true
      }
    }
    return false
  })
  assert.ok(coloured, 'no coloured cell in the terminal')
  await page.screenshot({ path: path.join(resultsDir, 'system-log.png') })
  assert.equal(gui.exitCode, null, `the program ended: ${readOut('gui')}`)
})

// xdotool against the program's own window (Xvfb, no window manager).
const xdo = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim()
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

test("the program's own window saves the log page's scroll-back to the file the user picks", async () => {
  const wid = await waitFor(() => {
    try {
      return xdo('search', '--name', 'Orvane控制面板').split('\n')[0]
    } catch {
      return null
    }
  }, 10000, 'the program window')
  const target = path.join(work, 'saved logs', 'agent.log')
  fs.mkdirSync(path.dirname(target))
  // The menu entry "运行日志" (sidebar, second entry), then Ctrl+S once lines arrived.
  xdo('mousemove', '--window', wid, '100', '143', 'click', '1')
  await sleep(4000)
  xdo('windowfocus', '--sync', wid)
  xdo('key', '--clearmodifiers', 'ctrl+s')
  // The native save dialog: its name field takes a whole path.
  const dialog = await waitFor(() => {
    try {
      return xdo('search', '--name', '^保存日志$').split('\n')[0]
    } catch {
      return null
    }
  }, 15000, 'the save dialog')
  await sleep(1000)
  execFileSync('import', ['-window', 'root', path.join(resultsDir, 'system-window-save-dialog.png')])
  const suggested = xdo('getwindowname', dialog)
  assert.equal(suggested, '保存日志')
  xdo('windowfocus', '--sync', dialog)
  xdo('key', '--clearmodifiers', 'ctrl+a')
  xdo('type', '--delay', '20', target)
  xdo('key', 'Return')
  await waitFor(() => fs.existsSync(target) && fs.statSync(target).size > 0, 15000, 'the saved file')
  await sleep(500)
  const text = fs.readFileSync(target, 'utf8')
  assert.ok(!text.includes('\x1b'), 'colour escapes in the saved log')
  assert.ok(text.endsWith('\n'))
  assert.match(text, /INFO /)
  assert.ok(text.split('\n').length >= 3, `too few lines saved: ${JSON.stringify(text.slice(0, 200))}`)
  // The page's notice names the file (a picture to look at).
  await sleep(500)
  execFileSync('import', ['-window', 'root', path.join(resultsDir, 'system-window-save-notice.png')])
  assert.equal(gui.exitCode, null, `the program ended: ${readOut('gui')}`)
})

test("the program's own window saves the diagnostics bundle under a dialog of its own", async () => {
  const wid = xdo('search', '--name', 'Orvane控制面板').split('\n')[0]
  const target = path.join(work, 'saved logs', 'bundle.zip')
  // The header's button: where Chromium shows the same page at the window's size.
  const box = await page.locator('[data-test=diagnostics]').boundingBox()
  const [x, y] = [box.x + box.width / 2, box.y + box.height / 2].map((v) => String(Math.round(v)))
  xdo('mousemove', '--window', wid, x, y, 'click', '1')
  const dialog = await waitFor(() => {
    try {
      return xdo('search', '--name', '^导出诊断信息$').split('\n')[0]
    } catch {
      return null
    }
  }, 30000, 'the bundle save dialog')
  await sleep(1000)
  execFileSync('import', ['-window', 'root', path.join(resultsDir, 'system-window-bundle-dialog.png')])
  assert.equal(xdo('getwindowname', dialog), '导出诊断信息')
  xdo('windowfocus', '--sync', dialog)
  xdo('key', '--clearmodifiers', 'ctrl+a')
  xdo('type', '--delay', '20', target)
  xdo('key', 'Return')
  await waitFor(() => fs.existsSync(target) && fs.statSync(target).size > 0, 15000, 'the saved bundle')
  await sleep(500)
  // A zip (local header signature) that holds the bundle's README.
  const zip = fs.readFileSync(target)
  assert.equal(zip.subarray(0, 4).toString('latin1'), 'PK\x03\x04')
  assert.ok(zip.includes('README.txt'), 'no README.txt in the saved bundle')
  assert.equal(gui.exitCode, null, `the program ended: ${readOut('gui')}`)
})
