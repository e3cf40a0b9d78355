// The diagnostics bundle's content: which files, the secrets masked in every
// one of them (members, repeats in free text, JSON-escaped forms, the file
// name), the log as plain text, and the zip itself (unzipped here).
import { describe, test, expect } from 'vitest'
import { unzipSync } from 'fflate'
import {
  bundleFiles,
  bundleName,
  lineCount,
  maskSecretMembers,
  BUNDLE_FILES,
  SECRET_MASK,
} from '../src/diagnostics/bundleFiles.js'
import { zipTexts } from '../src/diagnostics/zipTexts.js'
import { saveNotice } from '../src/rules/saveNotice.js'
import { createTrendHistory } from '../src/rules/trendHistory.js'
import { trendCsv } from '../src/rules/trendSeries.js'

const TOKEN = 'tok-"Secret"\\42'
const VNC = 'vnc-pass-9'
const T0 = Date.UTC(2026, 11, 17, 2, 0, 0)
const STATUS = {
  connected: true,
  app_version: 'v1.0.7',
  hostname: 'edge-01',
  uuid: 'u-1',
  friendly_name: `name ${VNC}`,
  mq_token: TOKEN,
  vnc_password: VNC,
  mq_address: 'mq.example',
  mq_port: '8883',
  avg_load1: 0.5,
}

function sampleBundle(log = `\x1b[31mred\x1b[0m line with ${TOKEN}\nplain ${VNC}\n`) {
  const history = createTrendHistory(T0)
  history.take(STATUS, T0 + 500)
  return bundleFiles({
    takenAt: T0 + 1000,
    panel: { app_version: 'v1.0.7', user_agent: 'test' },
    snapshot: STATUS,
    snapshotAt: T0 + 500,
    status: STATUS,
    vnodeConfig: { enabled: true, nodes: [{ id: '1', name: VNC, uuid: 'w-1' }] },
    peers: [{ uuid: 'p-1', address: '192.168.1.2', friendly_name: TOKEN }],
    scrollback: log,
    scrollbackFrom: '日志页面的终端',
    scrollbackEscapes: true,
    trendCsv: trendCsv(history),
    trendSince: history.since,
  })
}

async function unzipBundle(bundle) {
  const zip = await zipTexts(bundle.files, bundle.secrets, { mtime: new Date(T0) })
  // A byte order mark is part of the file's text here, not swallowed.
  const decoder = new TextDecoder('utf-8', { ignoreBOM: true })
  return Object.fromEntries(Object.entries(unzipSync(zip)).map(([name, bytes]) => [name, decoder.decode(bytes)]))
}

describe('the bundle', () => {
  test('holds every file; no secret is left in any of them, in any form', async () => {
    const files = await unzipBundle(sampleBundle())
    expect(Object.keys(files)).toEqual(BUNDLE_FILES)
    const escapedToken = JSON.stringify(TOKEN).slice(1, -1)
    for (const [name, text] of Object.entries(files)) {
      for (const secret of [TOKEN, escapedToken, VNC]) expect(text, `${name} holds ${secret}`).not.toContain(secret)
    }
    expect(JSON.parse(files['config.json'])).toMatchObject({ mq_token: SECRET_MASK, vnc_password: SECRET_MASK })
    expect(JSON.parse(files['stats.json'])).toMatchObject({ mq_token: SECRET_MASK, avg_load1: 0.5 })
    expect(JSON.parse(files['peers.json'])[0].friendly_name).toBe(SECRET_MASK)
    expect(files['log.txt']).toBe(`red line with ${SECRET_MASK}\nplain ${SECRET_MASK}\n`)
    // The configuration is the configuration section only.
    expect(Object.keys(JSON.parse(files['config.json']))).not.toContain('avg_load1')
  })

  test('the README says what each file is and when it was taken, in Chinese', async () => {
    const readme = (await unzipBundle(sampleBundle()))['README.txt']
    for (const name of BUNDLE_FILES.filter((n) => n !== 'README.txt')) expect(readme).toContain(name)
    expect(readme).toContain('生成时间：2026-12-17 10:00:01.000')
    expect(readme).toContain('共 2 行')
    expect(readme).toContain(`已替换为 ${SECRET_MASK}`)
  })

  test('the trend CSV goes in as made', async () => {
    const bundle = sampleBundle()
    const csv = bundle.files.find((f) => f.name === 'trends.csv').text
    expect((await unzipBundle(bundle))['trends.csv']).toBe(csv)
    expect(csv.startsWith('\ufeff时间,')).toBe(true)
    expect(csv.split('\r\n')[1]).toMatch(/^2026-12-17 10:00:00\.500,/)
  })

  test('short secrets are masked in their members but not searched for in free text', async () => {
    const status = { ...STATUS, vnc_password: '12' }
    const bundle = bundleFiles({ ...sampleBundle(), status, snapshot: status, scrollback: 'port 1234\n', trendCsv: '' })
    const files = await unzipBundle(bundle)
    expect(JSON.parse(files['config.json']).vnc_password).toBe(SECRET_MASK)
    expect(files['log.txt']).toBe('port 1234\n')
  })
})

test('secret members are masked at any depth, absent ones stay absent', () => {
  expect(maskSecretMembers({ a: { mq_token: 'x', b: [{ vnc_password: '' }] }, vnc_password: null })).toEqual({
    a: { mq_token: SECRET_MASK, b: [{ vnc_password: SECRET_MASK }] },
    vnc_password: null,
  })
})

describe('bundle names follow the saved log rules', () => {
  const at = new Date(2026, 11, 17, 9, 5, 7)
  test.each([
    [{ hostname: 'edge-01' }, [], 'orvane-diagnostics-edge-01-2026-12-17_09-05-07.zip'],
    [{ hostname: '..\\edge/01 gw' }, [], 'orvane-diagnostics-edge_01_gw-2026-12-17_09-05-07.zip'],
    [{ ip_addresses: ['', '10.0.0.7'] }, [], 'orvane-diagnostics-10.0.0.7-2026-12-17_09-05-07.zip'],
    [{}, [], 'orvane-diagnostics-agent-2026-12-17_09-05-07.zip'],
    [{ hostname: 'host-secret1' }, ['secret1'], 'orvane-diagnostics-host--2026-12-17_09-05-07.zip'],
  ])('%j', (status, secrets, want) => {
    expect(bundleName(status, at, secrets)).toBe(want)
  })
})

test.each([
  ['', 0],
  ['a', 1],
  ['a\n', 1],
  ['a\nb', 2],
  ['\n\n', 2],
])('lineCount(%j) is %d', (text, want) => {
  expect(lineCount(text)).toBe(want)
})

test.each([
  [{ state: 'saved', path: '/home/u/x.zip' }, ['success', '诊断信息已保存到 /home/u/x.zip']],
  [{ state: 'handed-over' }, ['success', '诊断信息已交给浏览器下载：x.zip']],
  [{ state: 'cancelled' }, ['info', '已取消保存诊断信息']],
  [{ state: 'failed', error: '磁盘已满' }, ['error', '诊断信息保存失败：磁盘已满']],
])('save notice for %j', (outcome, want) => {
  expect(saveNotice(outcome, '诊断信息', 'x.zip')).toEqual(want)
})
