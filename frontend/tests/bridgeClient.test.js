import { describe, test, expect, beforeEach, afterEach, vi } from 'vitest'
import { createBridgeClient, BRIDGE_URL, RECONNECT_DELAY_MS } from '../src/bridge/client.js'
import { fakeBridgeEnv, settle } from './support/fakeBridge.js'

let env
let events
let client
const handlers = () => ({
  onOpen: () => events.push('open'),
  onClose: () => events.push('close'),
  onError: () => events.push('error'),
  onMessage: (v) => events.push(['message', v]),
  onReconnect: (n) => events.push(['reconnect', n]),
})
const latest = () => env.sockets.at(-1)

beforeEach(() => {
  vi.useFakeTimers()
  env = fakeBridgeEnv({ token: '0123abcdef' })
  events = []
  client = createBridgeClient(handlers(), env)
})
afterEach(() => {
  client.stop()
  vi.useRealTimers()
})

async function startOpen() {
  await client.start()
  latest().accept()
}

describe('opening', () => {
  test('reads the token from the page tree and presents it as the subprotocol', async () => {
    await client.start()
    expect(env.fetches).toEqual([{ path: '/bridge-token', options: { cache: 'no-store', credentials: 'omit' } }])
    expect(env.sockets).toHaveLength(1)
    expect(latest().url).toBe(BRIDGE_URL)
    expect(latest().protocols).toEqual(['orvane.0123abcdef'])
    expect(events).toEqual([])
    latest().accept()
    expect(events).toEqual(['open'])
  })

  test('the token read tolerates surrounding white space', async () => {
    env.tokenAnswer = { ok: true, status: 200, body: '  beef\n' }
    await client.start()
    expect(latest().protocols).toEqual(['orvane.beef'])
  })

  test.each([
    ['the fetch fails', new Error('offline')],
    ['the tree answers 404', { ok: false, status: 404, body: '' }],
    ['the token is empty', { ok: true, status: 200, body: '' }],
    ['the token is not hex', { ok: true, status: 200, body: 'ab12"; x' }],
    ['the token is upper-case hex', { ok: true, status: 200, body: 'AB12' }],
  ])('%s: no socket, an error then a close, and a retry 3000 ms later', async (_name, answer) => {
    env.tokenAnswer = answer
    await client.start()
    expect(env.sockets).toHaveLength(0)
    expect(events).toEqual(['error', 'close'])

    env.tokenAnswer = { ok: true, status: 200, body: 'ab' }
    await vi.advanceTimersByTimeAsync(RECONNECT_DELAY_MS - 1)
    expect(env.fetches).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1)
    await settle()
    expect(events.slice(2)).toEqual([['reconnect', 1]])
    expect(env.sockets).toHaveLength(1)
    expect(latest().protocols).toEqual(['orvane.ab'])
  })
})

describe('reconnecting', () => {
  test('every close schedules one attempt 3000 ms later; attempts count up until one opens', async () => {
    await client.start()
    for (let attempt = 1; attempt <= 3; attempt++) {
      latest().fail()
      await vi.advanceTimersByTimeAsync(RECONNECT_DELAY_MS)
      await settle()
      expect(events.at(-1)).toEqual(['reconnect', attempt])
      expect(env.sockets).toHaveLength(attempt + 1)
    }
    latest().accept()
    latest().close() // the bridge went away after a good connection
    await vi.advanceTimersByTimeAsync(RECONNECT_DELAY_MS)
    await settle()
    expect(events.slice(-3)).toEqual(['open', 'close', ['reconnect', 1]])
  })

  test('an error by itself schedules nothing', async () => {
    await startOpen()
    latest().onerror(new Event('error'))
    await vi.advanceTimersByTimeAsync(10 * RECONNECT_DELAY_MS)
    expect(events).toEqual(['open', 'error'])
    expect(env.sockets).toHaveLength(1)
  })

  test('a second close while a retry is pending replaces it: one attempt, 3000 ms after the last close', async () => {
    await client.start()
    const first = latest()
    first.fail()
    await vi.advanceTimersByTimeAsync(1000)
    first.onclose(new Event('close')) // reported again
    await vi.advanceTimersByTimeAsync(RECONNECT_DELAY_MS - 1)
    expect(env.sockets).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1)
    await settle()
    await vi.advanceTimersByTimeAsync(10 * RECONNECT_DELAY_MS)
    expect(events.filter((e) => e[0] === 'reconnect')).toEqual([['reconnect', 1]])
    expect(env.sockets).toHaveLength(2)
  })

  test('stop ends the retries and reports nothing more', async () => {
    await startOpen()
    latest().fail()
    client.stop()
    await vi.advanceTimersByTimeAsync(10 * RECONNECT_DELAY_MS)
    expect(events).toEqual(['open', 'error', 'close'])
    expect(env.sockets).toHaveLength(1)
  })

  test('stop during the token read makes no socket; stop closes an open one silently', async () => {
    const pending = client.start()
    client.stop()
    await pending
    expect(env.sockets).toHaveLength(0)

    const second = createBridgeClient(handlers(), env)
    await second.start()
    latest().accept()
    second.stop()
    expect(latest().readyState).toBe(3)
    await vi.advanceTimersByTimeAsync(10 * RECONNECT_DELAY_MS)
    expect(events).toEqual(['open'])
    expect(second.send('connect', 'x')).toBe(false)
  })
})

describe('frames in', () => {
  test.each([
    ['a JSON object', '{"command":"log","data":"x"}', [['message', { command: 'log', data: 'x' }]]],
    ['JSON that is no object is still handed on', '[1,2]', [['message', [1, 2]]]],
    ['text that is not JSON is dropped', '{"command":', []],
    ['a binary frame is dropped', new ArrayBuffer(4), []],
  ])('%s', async (_name, data, want) => {
    await startOpen()
    latest().receive(data)
    expect(events.slice(1)).toEqual(want)
  })
})

describe('commands out', () => {
  test.each([
    ['text data', 'connect', '10.0.0.1', '{"command":"connect","data":"10.0.0.1"}'],
    ['no data', 'config', undefined, '{"command":"config","data":""}'],
    ['null data', 'config', null, '{"command":"config","data":""}'],
    ['a number as text', 'vnode_config', 5, '{"command":"vnode_config","data":"5"}'],
    ['quotes escaped', 'config', '{"a":"b"}', '{"command":"config","data":"{\\"a\\":\\"b\\"}"}'],
  ])('%s: one frame, command then data', async (_name, command, data, frame) => {
    await startOpen()
    expect(client.send(command, data)).toBe(true)
    expect(latest().sent).toEqual([frame])
  })

  test('refused, with nothing written or queued, unless a connection is open', async () => {
    expect(client.send('connect', 'a')).toBe(false) // before start
    await client.start()
    expect(client.send('connect', 'b')).toBe(false) // connecting
    latest().accept()
    latest().readyState = 2 // closing
    expect(client.send('connect', 'c')).toBe(false)
    latest().close()
    expect(client.send('connect', 'd')).toBe(false) // closed, retry pending
    await vi.advanceTimersByTimeAsync(RECONNECT_DELAY_MS)
    await settle()
    latest().accept()
    expect(client.send('connect', 'e')).toBe(true)
    expect(env.sockets.map((s) => s.sent)).toEqual([[], ['{"command":"connect","data":"e"}']])
  })
})
