import { describe, test, expect, beforeEach, vi } from 'vitest'
import { computed, watch } from 'vue'
import { setActivePinia, createPinia } from 'pinia'

vi.mock('../src/notify.js', () => ({ notify: vi.fn() }))
import { notify } from '../src/notify.js'
import { useOrvaneStore } from '../src/store/orvane.js'
import { createBridgeClient, RECONNECT_DELAY_MS } from '../src/bridge/client.js'
import { fakeBridgeEnv, settle } from './support/fakeBridge.js'

const env = (command, data = '', success = false) => ({ command, success, data })
const stats = (obj) => env('stats', JSON.stringify(obj))

let store
let consoleLines
beforeEach(() => {
  setActivePinia(createPinia())
  store = useOrvaneStore()
  notify.mockClear()
  consoleLines = []
  vi.spyOn(console, 'log').mockImplementation((...args) => consoleLines.push(args))
})

describe('connection events', () => {
  test('open, error, reconnect only write their console lines', () => {
    store.SOCKET_ONOPEN({})
    store.SOCKET_ONERROR({})
    store.SOCKET_RECONNECT(1)
    expect(consoleLines.map((l) => l[0])).toEqual(['WebSocket connected', 'WebSocket error', 'WebSocket reconnecting'])
    expect(store.status).toEqual({})
  })

  test('close unsets every status key and keeps the rest', () => {
    const cfg = { enabled: true, nodes: [{ id: '1', name: 'n', uuid: 'u' }] }
    store.SOCKET_ONMESSAGE(stats({ connected: true, uuid: 'u1', total_disk: 5 }))
    store.SOCKET_ONMESSAGE(env('vnode_config', JSON.stringify(cfg)))
    store.SOCKET_ONMESSAGE(env('discovery', JSON.stringify({ orvane: [{ address: '10.0.0.1' }] })))
    store.SOCKET_ONMESSAGE(env('log', 'line'))
    store.SOCKET_ONCLOSE({})
    expect(store.status).toEqual({})
    expect(store.rpc_connected).toBeUndefined()
    expect(store.settings.uuid).toBeUndefined()
    expect(store.vnode_config).toEqual(cfg)
    expect(store.discovered).toEqual([{ address: '10.0.0.1' }])
    expect(store.messages).toEqual(['line'])
    expect(consoleLines.at(-1)[0]).toBe('WebSocket disconnected')
  })
})

describe('stats', () => {
  test('merges: keys the snapshot lacks keep their values', () => {
    store.SOCKET_ONMESSAGE(stats({ connected: true, cpu_model: 'X', total_memory: 100, uuid: 'a' }))
    store.SOCKET_ONMESSAGE(stats({ connected: false, uuid: 'b' }))
    expect(store.status).toEqual({ connected: false, cpu_model: 'X', total_memory: 100, uuid: 'b' })
    expect(store.rpc_connected).toBe(false)
  })

  test('values are kept as sent, null and empty text included', () => {
    store.SOCKET_ONMESSAGE(stats({ connected: true, ip_addresses: null, friendly_name: '', core_count: 4 }))
    expect(store.status).toEqual({ connected: true, ip_addresses: null, friendly_name: '', core_count: 4 })
  })

  test.each([['not json'], ['null'], ['[1,2]'], ['42'], ['"text"'], ['']])('payload %j changes nothing', (data) => {
    store.SOCKET_ONMESSAGE(stats({ connected: true, uuid: 'keep' }))
    store.SOCKET_ONMESSAGE(env('stats', data))
    expect(store.status).toEqual({ connected: true, uuid: 'keep' })
  })

  test('a "__proto__" member neither pollutes nor replaces the record prototype', () => {
    store.SOCKET_ONMESSAGE(env('stats', '{"__proto__":{"polluted":1},"uuid":"x"}'))
    expect(store.status.uuid).toBe('x')
    expect(store.status.polluted).toBeUndefined()
    expect({}.polluted).toBeUndefined()
  })
})

describe('derived values', () => {
  test('indicators follow connected and mq_connected', () => {
    expect([store.orvane_indicator, store.mqtt_indicator]).toEqual(['negative', 'negative'])
    store.SOCKET_ONMESSAGE(stats({ connected: true, mq_connected: true }))
    expect([store.orvane_indicator, store.mqtt_indicator]).toEqual(['positive', 'positive'])
    store.SOCKET_ONMESSAGE(stats({ connected: true, mq_connected: 'yes' }))
    expect(store.mqtt_indicator).toBe('negative')
  })

  test('settings has the 17 members in order; unset ones stay unset', () => {
    store.SOCKET_ONMESSAGE(stats({ connected: true, app_version: 'v', mq_port: 1883, uuid: 'u', loglevel: 4 }))
    expect(Object.keys(store.settings)).toEqual([
      'uuid',
      'friendly_name',
      'enable_timesync',
      'enable_compression',
      'disable_offline_cache',
      'offline_cache_limit',
      'virtual_nodes',
      'encoding',
      'embedded_server',
      'vnc_port',
      'vnc_password',
      'mq_address',
      'mq_port',
      'mq_token',
      'mq_tls',
      'loglevel',
      'data_logging',
    ])
    expect(store.settings.uuid).toBe('u')
    expect(store.settings.mq_port).toBe(1883)
    expect(store.settings.friendly_name).toBeUndefined()
    expect(JSON.stringify(store.settings)).toBe('{"uuid":"u","mq_port":1883,"loglevel":4}')
    expect(store.log_level).toBe(4)
    expect(store.app_version).toBe('v')
    // a new record each time the status changes, not the status itself
    expect(store.settings).not.toBe(store.status)
  })

  const discovery = (obj) => env('discovery', typeof obj === 'string' ? obj : JSON.stringify(obj))
  test.each([
    [
      '172.29 peers and peers without address dropped, order kept',
      {
        orvane: [
          { uuid: '1', address: '172.29.1.2' },
          { uuid: '2', address: '172.28.1.2' },
          { uuid: '3' },
          { uuid: '4', address: '' },
          { uuid: '5', address: '10.1.1.1' },
          null,
          'str',
          { uuid: '6', address: 17229 },
        ],
        'orvane-ui': [{ uuid: 'ui', address: '10.9.9.9' }],
      },
      ['2', '5'],
    ],
    ['other roles are never offered', { 'orvane-ui': [{ uuid: 'ui', address: '10.0.0.1' }] }, []],
    ['a role whose peers expired (null)', { orvane: null }, []],
    ['a non-list role value', { orvane: { address: '10.0.0.1' } }, []],
  ])('discovered: %s', (_name, payload, uuids) => {
    store.SOCKET_ONMESSAGE(discovery(payload))
    expect(store.discovered.map((p) => p.uuid)).toEqual(uuids)
  })

  test('discovery replaces the table whole; a bad payload keeps it', () => {
    store.SOCKET_ONMESSAGE(discovery({ orvane: [{ uuid: 'a', address: '10.0.0.1' }] }))
    store.SOCKET_ONMESSAGE(discovery('not json'))
    store.SOCKET_ONMESSAGE(discovery('null'))
    store.SOCKET_ONMESSAGE(discovery('[]'))
    expect(store.discovered.map((p) => p.uuid)).toEqual(['a'])
    store.SOCKET_ONMESSAGE(discovery({ other: [] }))
    expect(store.discovered).toEqual([])
  })
})

describe('log queue', () => {
  test.each([
    ['abc\n\n', 'abc'],
    ['  lead kept \t\r\n ', '  lead kept'],
    [' \n\t ', ''],
    ['a\nb\nc\n', 'a\nb\nc'],
  ])('%j is queued as %j', (data, queued) => {
    store.SOCKET_ONMESSAGE(env('log', data))
    expect(store.messages).toEqual([queued])
  })

  test('the 501st chunk drops the oldest; APPEND_MESSAGE follows the same rules', () => {
    for (let i = 1; i <= 500; i++) store.SOCKET_ONMESSAGE(env('log', `c${i}`))
    store.APPEND_MESSAGE('mine  \n')
    expect(store.messages.length).toBe(500)
    expect(store.messages[0]).toBe('c2')
    expect(store.messages.at(-1)).toBe('mine')
  })

  test('GET_MESSAGE takes the oldest and gives undefined when empty', () => {
    store.APPEND_MESSAGE('one')
    store.APPEND_MESSAGE('two')
    expect(store.GET_MESSAGE()).toBe('one')
    expect(store.GET_MESSAGE()).toBe('two')
    expect(store.GET_MESSAGE()).toBeUndefined()
    expect(store.messages).toEqual([])
  })
})

describe('vnode_config', () => {
  const initial = { enabled: false, nodes: [] }
  // The poller's envelopes carry success false and the configuration (or
  // null); the reply to a save carries success true and no data, or
  // success false and the reason.
  test.each([
    ['the reply to a save', '', true, ['success', '工位配置已保存']],
    ['a refused save', '未连接到Orvane', false, ['error', '未连接到Orvane']],
    [
      'a failed update',
      'rpc error: code = DeadlineExceeded desc = deadline',
      false,
      ['error', 'rpc error: code = DeadlineExceeded desc = deadline'],
    ],
    ['a reply that is no configuration', '{bad', false, ['error', '{bad']],
    ['a list, no configuration', '[1]', false, ['error', '[1]']],
    ['an empty failure', '', false, null],
    ['a success that carries text is no save reply', 'x', true, null],
  ])('%s: %j (success %j) leaves the record and notifies %j', (_name, data, success, notice) => {
    store.SOCKET_ONMESSAGE(env('vnode_config', data, success))
    expect(store.vnode_config).toEqual(initial)
    expect(notify.mock.calls).toEqual(notice ? [notice] : [])
  })

  test('an object replaces enabled and nodes; null nodes stay null', () => {
    const nodes = [{ id: '1', name: '工位一', uuid: 'u-1' }]
    store.SOCKET_ONMESSAGE(env('vnode_config', JSON.stringify({ enabled: true, nodes })))
    expect(store.vnode_config).toEqual({ enabled: true, nodes })
    store.SOCKET_ONMESSAGE(env('vnode_config', JSON.stringify({ enabled: false, nodes: null })))
    expect(store.vnode_config).toEqual({ enabled: false, nodes: null })
    expect(notify).not.toHaveBeenCalled()
  })

  test('null (no configuration) keeps a known list, and reads as an empty list right after a switch', () => {
    const known = { enabled: true, nodes: [{ id: '1', name: 'a', uuid: 'u' }] }
    store.SOCKET_ONMESSAGE(env('vnode_config', JSON.stringify(known)))
    store.SOCKET_ONMESSAGE(env('vnode_config', 'null'))
    expect(store.vnode_config).toEqual(known)
    store.SOCKET_ONMESSAGE(env('connect', '', true))
    expect(store.orvane.vnode_config_fresh).toBe(false)
    store.SOCKET_ONMESSAGE(env('vnode_config', 'null'))
    expect(store.vnode_config).toEqual(initial)
    expect(store.orvane.vnode_config_fresh).toBe(true)
    expect(notify.mock.calls).toEqual([['info', '正在切换Orvane实例']])
  })
})

describe('replies', () => {
  test('connect success: info notice and the log queue emptied', () => {
    store.APPEND_MESSAGE('old')
    store.SOCKET_ONMESSAGE(env('connect', '', true))
    expect(notify).toHaveBeenCalledWith('info', '正在切换Orvane实例')
    expect(store.messages).toEqual([])
  })

  test.each([
    [env('connect', 'dial failed'), ['error', 'dial failed']],
    [env('config', '', true), ['success', '配置已更新']],
    [env('config', '未连接到Orvane'), ['error', '未连接到Orvane']],
    [{ command: 'config' }, ['error', '']],
  ])('%j gives notice %j', (envelope, args) => {
    store.APPEND_MESSAGE('kept')
    store.SOCKET_ONMESSAGE(envelope)
    expect(notify.mock.calls).toEqual([args])
    expect(store.messages).toEqual(['kept'])
  })

  test.each([
    [env('foo', 'x')],
    [env('unknown command foo')],
    [{ command: 'CONNECT', success: true }],
    [null],
    [42],
    [[1, 2]],
    [{ command: 5, data: 'x' }],
  ])('%j only writes "unknown message!!" with the envelope', (envelope) => {
    store.SOCKET_ONMESSAGE(envelope)
    expect(consoleLines).toEqual([['unknown message!!', envelope]])
    expect(notify).not.toHaveBeenCalled()
    expect(store.status).toEqual({})
    expect(store.messages).toEqual([])
  })

  test('a non-text data member reads as empty text', () => {
    store.SOCKET_ONMESSAGE({ command: 'log', data: { a: 1 } })
    store.SOCKET_ONMESSAGE({ command: 'stats', data: { uuid: 'x' } })
    expect(store.messages).toEqual([''])
    expect(store.status).toEqual({})
  })
})

test('an unchanged discovery text is skipped; a changed one replaces the table', () => {
  const text1 = JSON.stringify({ orvane: [{ uuid: 'a', address: '10.0.0.1' }] })
  const text2 = JSON.stringify({ orvane: [{ uuid: 'b', address: '10.0.0.2' }] })
  store.SOCKET_ONMESSAGE(env('discovery', text1))
  const first = store.discovered
  store.SOCKET_ONMESSAGE(env('discovery', text1))
  expect(store.discovered).toBe(first)
  store.SOCKET_ONMESSAGE(env('discovery', text2))
  expect(store.discovered.map((p) => p.uuid)).toEqual(['b'])
  store.SOCKET_ONMESSAGE(env('discovery', text1))
  expect(store.discovered.map((p) => p.uuid)).toEqual(['a'])
})

// Repeats are the normal case: snapshots and the workstation configuration
// come twice a second and mostly say what the last one said. A repeat must
// leave the views' inputs as they were, or every view redraws for nothing.
describe('repeated payloads leave the store as it was', () => {
  const snapshot = {
    connected: true,
    uuid: 'u-1',
    ip_addresses: ['127.0.0.1', '10.0.0.2'],
    used_memory: 100,
    nested: { a: [1, { b: null }] },
  }

  test('an equal snapshot re-runs nothing that reads the status record', () => {
    store.SOCKET_ONMESSAGE(stats(snapshot))
    const ips = store.status.ip_addresses
    let runs = 0
    const cards = computed(() => {
      runs++
      return Object.values(store.status).length
    })
    cards.value
    const changes = []
    watch(
      () => store.status.ip_addresses,
      (v) => changes.push(v),
      { flush: 'sync' },
    )
    for (let i = 0; i < 5; i++) store.SOCKET_ONMESSAGE(stats(structuredClone(snapshot)))
    cards.value
    expect(runs).toBe(1)
    expect(changes).toEqual([])
    expect(store.status.ip_addresses).toBe(ips)
    expect(store.orvane.snapshots).toBe(6)
  })

  test.each([
    ['a value', { used_memory: 101 }, 'used_memory'],
    ['a list entry', { ip_addresses: ['127.0.0.1', '10.0.0.3'] }, 'ip_addresses'],
    ['a list length', { ip_addresses: ['127.0.0.1'] }, 'ip_addresses'],
    ['a list becoming null', { ip_addresses: null }, 'ip_addresses'],
    ['a nested member', { nested: { a: [1, { b: 0 }] } }, 'nested'],
    ['an object becoming a list', { nested: [] }, 'nested'],
    ['a new key', { hostname: 'h' }, 'hostname'],
  ])('%s that changes is taken in', (_, change, key) => {
    store.SOCKET_ONMESSAGE(stats(snapshot))
    const changes = []
    watch(
      () => store.status[key],
      (v) => changes.push(v),
      { flush: 'sync', deep: true },
    )
    store.SOCKET_ONMESSAGE(stats({ ...snapshot, ...change }))
    expect(changes).toEqual([change[key]])
    expect(store.status).toEqual({ ...snapshot, ...change })
  })

  test('an unchanged workstation configuration keeps its record; a changed one replaces it', () => {
    const text1 = JSON.stringify({ enabled: true, nodes: [{ id: '1', name: 'a', uuid: 'u' }] })
    const text2 = JSON.stringify({ enabled: true, nodes: [{ id: '1', name: 'b', uuid: 'u' }] })
    store.SOCKET_ONMESSAGE(env('vnode_config', text1))
    const first = store.vnode_config
    store.SOCKET_ONMESSAGE(env('vnode_config', text1))
    store.SOCKET_ONMESSAGE(env('vnode_config', '')) // the reply to a save
    store.SOCKET_ONMESSAGE(env('vnode_config', text1))
    expect(store.vnode_config).toBe(first)
    store.SOCKET_ONMESSAGE(env('vnode_config', text2))
    expect(store.vnode_config.nodes[0].name).toBe('b')
    store.SOCKET_ONMESSAGE(env('vnode_config', text1))
    expect(store.vnode_config.nodes[0].name).toBe('a')
  })
})

describe('the bridge connection', () => {
  // A client that records what the store asks of it and lets the test fire
  // the events the store handed it.
  function fakeClient() {
    const made = []
    const create = (handlers) => {
      const client = { handlers, started: 0, stopped: 0, sent: [], open: false }
      client.start = () => client.started++
      client.stop = () => client.stopped++
      client.send = (command, data) => {
        if (!client.open) return false
        client.sent.push([command, data])
        return true
      }
      made.push(client)
      return client
    }
    return { made, create }
  }

  test('commands are refused before the store has a connection', () => {
    expect(store.sendCommand('connect', '10.0.0.1')).toBe(false)
  })

  test('connectBridge starts one client whose events drive the store, and sends through it', () => {
    const { made, create } = fakeClient()
    store.connectBridge(create)
    expect(made).toHaveLength(1)
    expect(made[0].started).toBe(1)
    const h = made[0].handlers

    h.onOpen(new Event('open'))
    expect(store.socket.isConnected).toBe(true)
    h.onMessage(stats({ connected: true, uuid: 'u1' }))
    expect(store.rpc_connected).toBe(true)

    expect(store.sendCommand('config', '{}')).toBe(false) // the client says not open
    made[0].open = true
    expect(store.sendCommand('config', '{}')).toBe(true)
    expect(made[0].sent).toEqual([['config', '{}']])

    h.onError(new Event('error'))
    h.onClose(new Event('close'))
    h.onReconnect(1)
    expect(store.socket.isConnected).toBe(false)
    expect(store.status).toEqual({})
    expect(consoleLines.map((l) => l[0])).toEqual([
      'WebSocket connected',
      'WebSocket error',
      'WebSocket disconnected',
      'WebSocket reconnecting',
    ])
  })

  test('connecting again stops the old client first; two stores have two clients', () => {
    const { made, create } = fakeClient()
    store.connectBridge(create)
    store.connectBridge(create)
    expect(made.map((c) => [c.started, c.stopped])).toEqual([
      [1, 1],
      [1, 0],
    ])

    setActivePinia(createPinia())
    const other = useOrvaneStore()
    expect(other).not.toBe(store)
    expect(other.sendCommand('connect', 'x')).toBe(false)
  })
})

describe('switching agent', () => {
  test.each([
    ['a successful "connect" reply', env('connect', '', true), { switches: 1, queue: [], status: {} }],
    [
      'a failed "connect" reply',
      env('connect', 'dial failed'),
      { switches: 0, queue: ['old line'], status: { uuid: 'old' } },
    ],
    ['the bridge closing', null, { switches: 0, queue: ['old line'], status: {} }],
  ])('%s', (_name, envelope, want) => {
    store.SOCKET_ONMESSAGE(stats({ uuid: 'old' }))
    store.APPEND_MESSAGE('old line')
    if (envelope) store.SOCKET_ONMESSAGE(envelope)
    else store.SOCKET_ONCLOSE()
    expect({ switches: store.orvane.agent_switches, queue: store.messages, status: store.status }).toEqual(want)
  })

  const full = {
    connected: true,
    uuid: 'dev-a',
    friendly_name: 'A',
    enable_timesync: true,
    enable_compression: false,
    disable_offline_cache: false,
    offline_cache_limit: 1024,
    virtual_nodes: false,
    encoding: 'utf-8',
    embedded_server: false,
    vnc_port: 5900,
    vnc_password: 'vnc-of-a',
    mq_address: 'mq-a',
    mq_port: '1883',
    mq_token: 'token-of-a',
    mq_url: 'tcp://user:pw@mq-a',
    mq_tls: false,
    loglevel: 4,
    data_logging: false,
    drop_storage: false,
    auto_update: true,
    hostname: 'box-a',
    start_time: '2024-01-01 00:00:00',
    cpu_model: 'cpu-a',
  }

  test('the record starts empty at a switch: a new agent without a configuration section shows none of the old one', () => {
    store.SOCKET_ONMESSAGE(stats(full))
    expect(store.orvane.config_complete).toBe(true)
    const epoch = store.orvane.agent_epoch
    store.SOCKET_ONMESSAGE(env('connect', '', true))
    expect(store.status).toEqual({})
    expect(store.orvane.agent_epoch).toBe(epoch + 1)
    expect(store.orvane.config_complete).toBe(false)
    // The new agent's GetConfig fails: its snapshot has no configuration section.
    store.SOCKET_ONMESSAGE(stats({ connected: true, hostname: 'box-b', start_time: 't-b', cpu_model: 'cpu-b' }))
    expect(store.status).toEqual({ connected: true, hostname: 'box-b', start_time: 't-b', cpu_model: 'cpu-b' })
    expect(Object.values(store.settings).every((v) => v === undefined)).toBe(true)
    expect(store.orvane.config_complete).toBe(false)
    expect(JSON.stringify(store.status)).not.toMatch(/of-a/)
  })

  test('within one agent a section that failed keeps its values; the whole configuration once seen stays complete', () => {
    store.SOCKET_ONMESSAGE(stats(full))
    store.SOCKET_ONMESSAGE(stats({ connected: true, hostname: 'box-a', start_time: full.start_time, cpu_model: 'x' }))
    expect(store.status).toEqual({ ...full, cpu_model: 'x' })
    expect(store.orvane.config_complete).toBe(true)
  })

  test.each([
    ['another host', { hostname: 'box-b' }, true],
    ['a restart of the agent', { start_time: '2024-02-02 00:00:00' }, true],
    ['the same run', {}, false],
  ])('a snapshot from %s without a "connect" reply: starts a new record %j', (_name, change, isNew) => {
    store.SOCKET_ONMESSAGE(stats(full))
    const epoch = store.orvane.agent_epoch
    const next = { connected: true, hostname: 'box-a', start_time: full.start_time, uuid: 'dev-b', ...change }
    store.SOCKET_ONMESSAGE(stats(next))
    expect(store.orvane.agent_epoch).toBe(isNew ? epoch + 1 : epoch)
    expect(store.status).toEqual(isNew ? next : { ...full, ...next })
    expect(store.orvane.config_complete).toBe(!isNew)
  })

  test('the agent is remembered over a closed bridge: another one found after reconnecting starts a new epoch', () => {
    store.SOCKET_ONMESSAGE(stats(full))
    store.SOCKET_ONMESSAGE(env('vnode_config', '{"enabled":true,"nodes":[]}'))
    const epoch = store.orvane.agent_epoch
    store.SOCKET_ONCLOSE()
    expect([store.orvane.config_complete, store.orvane.vnode_config_fresh]).toEqual([false, false])
    expect(store.vnode_config).toEqual({ enabled: true, nodes: [] })
    store.SOCKET_ONMESSAGE(stats(full))
    expect(store.orvane.agent_epoch).toBe(epoch)
    // The same text again counts as the list arriving anew.
    store.SOCKET_ONMESSAGE(env('vnode_config', '{"enabled":true,"nodes":[]}'))
    expect(store.orvane.vnode_config_fresh).toBe(true)
    store.SOCKET_ONCLOSE()
    store.SOCKET_ONMESSAGE(stats({ ...full, hostname: 'box-b' }))
    expect(store.orvane.agent_epoch).toBe(epoch + 1)
    expect(store.orvane.vnode_config_fresh).toBe(false)
  })

  test('only snapshots that are objects count as snapshots', () => {
    for (const data of ['{"uuid":"a"}', 'null', 'garbage', '{}']) store.SOCKET_ONMESSAGE(env('stats', data))
    expect(store.orvane.snapshots).toBe(2)
  })
})

test('with the real client: a dropped bridge clears the status, refuses commands, and the next attempt restores both', async () => {
  vi.useFakeTimers()
  try {
    const bridgeEnv = fakeBridgeEnv()
    store.connectBridge((handlers) => createBridgeClient(handlers, bridgeEnv))
    await settle()
    const first = bridgeEnv.sockets[0]
    first.accept()
    first.receive(JSON.stringify(stats({ connected: true, uuid: 'u1' })))
    expect(store.sendCommand('connect', '10.0.0.9')).toBe(true)
    expect(first.sent).toEqual(['{"command":"connect","data":"10.0.0.9"}'])

    first.close()
    expect(store.status).toEqual({})
    expect(store.sendCommand('connect', '10.0.0.9')).toBe(false)

    await vi.advanceTimersByTimeAsync(RECONNECT_DELAY_MS)
    await settle()
    const second = bridgeEnv.sockets[1]
    second.accept()
    second.receive(JSON.stringify(stats({ connected: true, uuid: 'u2' })))
    expect(store.status.uuid).toBe('u2')
    expect(store.sendCommand('config', '{}')).toBe(true)
    expect(second.sent).toEqual(['{"command":"config","data":"{}"}'])
  } finally {
    vi.useRealTimers()
  }
})
