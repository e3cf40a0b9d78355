import { describe, test, expect, beforeEach, vi } from 'vitest'
import { computed, watch } from 'vue'
import { setActivePinia, createPinia } from 'pinia'

vi.mock('../src/notify.js', () => ({ notify: vi.fn() }))
import { notify } from '../src/notify.js'
import { useBridgeStore } from '../src/store/bridge.js'
import { useAgentStore } from '../src/store/agent.js'
import { usePeersStore } from '../src/store/peers.js'
import { useLogStore } from '../src/store/log.js'
import { createBridgeClient, RECONNECT_DELAY_MS } from '../src/bridge/client.js'
import { fakeBridgeEnv, settle } from './support/fakeBridge.js'
import { copySettings, settingsPayload } from '../src/rules/settings.js'

const env = (command, data = '', success = false) => ({ command, success, data })
const stats = (obj) => env('stats', JSON.stringify(obj))

// An agent's whole record, configuration included, in the order the back end writes it.
const WHOLE_CONFIG = {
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

// The bridge store takes the frames in; the agent, peers and log stores are
// where they land.
let bridge, agent, peers, log
let consoleLines
beforeEach(() => {
  setActivePinia(createPinia())
  bridge = useBridgeStore()
  agent = useAgentStore()
  peers = usePeersStore()
  log = useLogStore()
  notify.mockClear()
  consoleLines = []
  vi.spyOn(console, 'log').mockImplementation((...args) => consoleLines.push(args))
})

describe('connection events', () => {
  test('open, error, reconnect only write their console lines', () => {
    bridge.SOCKET_ONOPEN({})
    bridge.SOCKET_ONERROR({})
    bridge.SOCKET_RECONNECT(1)
    expect(consoleLines.map((l) => l[0])).toEqual(['WebSocket connected', 'WebSocket error', 'WebSocket reconnecting'])
    expect(agent.status).toEqual({})
  })

  test('close unsets every status key and keeps the rest', () => {
    const cfg = { enabled: true, nodes: [{ id: '1', name: 'n', uuid: 'u' }] }
    bridge.SOCKET_ONMESSAGE(stats({ connected: true, uuid: 'u1', total_disk: 5 }))
    bridge.SOCKET_ONMESSAGE(env('vnode_config', JSON.stringify(cfg)))
    bridge.SOCKET_ONMESSAGE(env('discovery', JSON.stringify({ orvane: [{ address: '10.0.0.1' }] })))
    bridge.SOCKET_ONMESSAGE(env('log', 'line'))
    bridge.SOCKET_ONCLOSE({})
    expect(agent.status).toEqual({})
    expect(agent.rpc_connected).toBeUndefined()
    expect(agent.settings.uuid).toBeUndefined()
    expect(agent.vnode_config).toEqual(cfg)
    expect(peers.discovered).toEqual([{ address: '10.0.0.1' }])
    expect(log.messages()).toEqual(['line'])
    expect(consoleLines.at(-1)[0]).toBe('WebSocket disconnected')
  })
})

describe('stats', () => {
  test('merges: keys the snapshot lacks keep their values', () => {
    bridge.SOCKET_ONMESSAGE(stats({ connected: true, cpu_model: 'X', total_memory: 100, uuid: 'a' }))
    bridge.SOCKET_ONMESSAGE(stats({ connected: false, uuid: 'b' }))
    expect(agent.status).toEqual({ connected: false, cpu_model: 'X', total_memory: 100, uuid: 'b' })
    expect(agent.rpc_connected).toBe(false)
  })

  test('values are kept as sent, null and empty text included', () => {
    bridge.SOCKET_ONMESSAGE(stats({ connected: true, ip_addresses: null, friendly_name: '', core_count: 4 }))
    expect(agent.status).toEqual({ connected: true, ip_addresses: null, friendly_name: '', core_count: 4 })
  })

  test.each([['not json'], ['null'], ['[1,2]'], ['42'], ['"text"'], ['']])('payload %j changes nothing', (data) => {
    bridge.SOCKET_ONMESSAGE(stats({ connected: true, uuid: 'keep' }))
    bridge.SOCKET_ONMESSAGE(env('stats', data))
    expect(agent.status).toEqual({ connected: true, uuid: 'keep' })
  })

  test('a "__proto__" member neither pollutes nor replaces the record prototype', () => {
    bridge.SOCKET_ONMESSAGE(env('stats', '{"__proto__":{"polluted":1},"uuid":"x"}'))
    expect(agent.status.uuid).toBe('x')
    expect(agent.status.polluted).toBeUndefined()
    expect({}.polluted).toBeUndefined()
  })
})

describe('derived values', () => {
  test('indicators follow connected and mq_connected', () => {
    expect([agent.orvane_indicator, agent.mqtt_indicator]).toEqual(['negative', 'negative'])
    bridge.SOCKET_ONMESSAGE(stats({ connected: true, mq_connected: true }))
    expect([agent.orvane_indicator, agent.mqtt_indicator]).toEqual(['positive', 'positive'])
    bridge.SOCKET_ONMESSAGE(stats({ connected: true, mq_connected: 'yes' }))
    expect(agent.mqtt_indicator).toBe('negative')
  })

  test('settings holds the configuration members of the record; a save of it sends them in the agent order', () => {
    const sent = []
    bridge.connectBridge(() => ({
      start() {},
      stop() {},
      send: (command, data) => sent.push([command, data]) > 0,
    }))
    // Members arrive in any order, mixed with others.
    bridge.SOCKET_ONMESSAGE(
      stats({
        connected: true,
        loglevel: 4,
        app_version: 'v',
        mq_port: 1883,
        cpu_model: 'c',
        uuid: 'u',
        vnc_port: 5900,
      }),
    )
    expect(agent.settings.uuid).toBe('u')
    expect(agent.settings.mq_port).toBe(1883)
    expect(agent.settings.friendly_name).toBeUndefined()
    expect(agent.log_level).toBe(4)
    expect(agent.app_version).toBe('v')
    // a new record each time the status changes, not the status itself
    expect(agent.settings).not.toBe(agent.status)

    // What the settings page sends for it: its members only, in the agent's
    // order, the unset ones left out.
    expect(bridge.sendCommand('config', settingsPayload(copySettings(agent.settings), agent.status))).toBe(true)
    expect(sent).toEqual([['config', '{"uuid":"u","vnc_port":5900,"mq_port":"1883","loglevel":4}']])

    // With the whole configuration every member goes, in the same order.
    bridge.SOCKET_ONMESSAGE(stats(WHOLE_CONFIG))
    bridge.sendCommand('config', settingsPayload(copySettings(agent.settings), agent.status))
    expect(sent[1][1]).toBe(
      '{"uuid":"dev-a","friendly_name":"A","enable_timesync":true,"enable_compression":false,' +
        '"disable_offline_cache":false,"offline_cache_limit":1024,"virtual_nodes":false,"encoding":"utf-8",' +
        '"embedded_server":false,"vnc_port":5900,"vnc_password":"vnc-of-a","mq_address":"mq-a","mq_port":"1883",' +
        '"mq_token":"token-of-a","mq_tls":false,"loglevel":4,"data_logging":false,' +
        '"mq_url":"tcp://user:pw@mq-a","drop_storage":false,"auto_update":true}',
    )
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
    bridge.SOCKET_ONMESSAGE(discovery(payload))
    expect(peers.discovered.map((p) => p.uuid)).toEqual(uuids)
  })

  test('discovery replaces the table whole; a bad payload keeps it', () => {
    bridge.SOCKET_ONMESSAGE(discovery({ orvane: [{ uuid: 'a', address: '10.0.0.1' }] }))
    bridge.SOCKET_ONMESSAGE(discovery('not json'))
    bridge.SOCKET_ONMESSAGE(discovery('null'))
    bridge.SOCKET_ONMESSAGE(discovery('[]'))
    expect(peers.discovered.map((p) => p.uuid)).toEqual(['a'])
    bridge.SOCKET_ONMESSAGE(discovery({ other: [] }))
    expect(peers.discovered).toEqual([])
  })
})

describe('log queue', () => {
  test.each([
    ['abc\n\n', 'abc'],
    ['  lead kept \t\r\n ', '  lead kept'],
    [' \n\t ', ''],
    ['a\nb\nc\n', 'a\nb\nc'],
  ])('%j is queued as %j', (data, queued) => {
    bridge.SOCKET_ONMESSAGE(env('log', data))
    expect(log.messages()).toEqual([queued])
  })

  test('the 501st chunk drops the oldest; APPEND_MESSAGE follows the same rules', () => {
    for (let i = 1; i <= 500; i++) bridge.SOCKET_ONMESSAGE(env('log', `c${i}`))
    log.APPEND_MESSAGE('mine  \n')
    expect(log.messages().length).toBe(500)
    expect(log.messages()[0]).toBe('c2')
    expect(log.messages().at(-1)).toBe('mine')
  })

  test('GET_MESSAGE takes the oldest and gives undefined when empty', () => {
    log.APPEND_MESSAGE('one')
    log.APPEND_MESSAGE('two')
    expect(log.GET_MESSAGE()).toBe('one')
    expect(log.GET_MESSAGE()).toBe('two')
    expect(log.GET_MESSAGE()).toBeUndefined()
    expect(log.messages()).toEqual([])
  })
})

describe('the log channel', () => {
  // A listener that records what it is handed.
  function listen() {
    const got = []
    const stop = log.onLog((chunk) => got.push(chunk))
    return { got, stop }
  }

  test('a listener gets every chunk as it comes, trimmed, and nothing waits', () => {
    const { got } = listen()
    bridge.SOCKET_ONMESSAGE(env('log', 'one\n'))
    log.APPEND_MESSAGE('two  ')
    expect(got).toEqual(['one', 'two'])
    expect(log.messages()).toEqual([])
  })

  test('the backlog goes to a new listener with the next chunk, oldest first, before that chunk', () => {
    for (const c of ['a', 'b', 'c']) bridge.SOCKET_ONMESSAGE(env('log', c))
    const { got } = listen()
    expect(got).toEqual([])
    expect(log.messages()).toEqual(['a', 'b', 'c'])
    bridge.SOCKET_ONMESSAGE(env('log', 'd'))
    expect(got).toEqual(['a', 'b', 'c', 'd'])
    expect(log.messages()).toEqual([])
  })

  test('a full backlog and a 501st chunk with a listener: all 501 are handed over, none dropped', () => {
    for (let i = 0; i < 600; i++) bridge.SOCKET_ONMESSAGE(env('log', `n${i}`))
    const { got } = listen()
    log.APPEND_MESSAGE('hint')
    expect(got).toHaveLength(501)
    expect([got[0], got.at(-2), got.at(-1)]).toEqual(['n100', 'n599', 'hint'])
  })

  test('after unsubscribing, chunks wait again; every listener gets each chunk', () => {
    const first = listen()
    const second = listen()
    bridge.SOCKET_ONMESSAGE(env('log', 'both'))
    first.stop()
    bridge.SOCKET_ONMESSAGE(env('log', 'second only'))
    second.stop()
    bridge.SOCKET_ONMESSAGE(env('log', 'waits'))
    expect(first.got).toEqual(['both'])
    expect(second.got).toEqual(['both', 'second only'])
    expect(log.messages()).toEqual(['waits'])
  })

  test('a failing listener neither stops the others nor the store', () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    log.onLog(() => {
      throw new Error('broken view')
    })
    const { got } = listen()
    bridge.SOCKET_ONMESSAGE(env('log', 'x'))
    bridge.SOCKET_ONMESSAGE(stats({ uuid: 'still taken' }))
    expect(got).toEqual(['x'])
    expect(agent.status.uuid).toBe('still taken')
    expect(errors).toHaveBeenCalledTimes(1)
  })

  test('the backlog is not reactive: a chunk re-runs nothing that reads the store', () => {
    let runs = 0
    watch(
      () => [log.messages(), agent.status, peers.discovered],
      () => runs++,
      { flush: 'sync', deep: true },
    )
    for (let i = 0; i < 5; i++) bridge.SOCKET_ONMESSAGE(env('log', `c${i}`))
    expect(runs).toBe(0)
    expect(log.messages()).toHaveLength(5)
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
    bridge.SOCKET_ONMESSAGE(env('vnode_config', data, success))
    expect(agent.vnode_config).toEqual(initial)
    expect(notify.mock.calls).toEqual(notice ? [notice] : [])
  })

  test('an object replaces enabled and nodes; null nodes stay null', () => {
    const nodes = [{ id: '1', name: '工位一', uuid: 'u-1' }]
    bridge.SOCKET_ONMESSAGE(env('vnode_config', JSON.stringify({ enabled: true, nodes })))
    expect(agent.vnode_config).toEqual({ enabled: true, nodes })
    bridge.SOCKET_ONMESSAGE(env('vnode_config', JSON.stringify({ enabled: false, nodes: null })))
    expect(agent.vnode_config).toEqual({ enabled: false, nodes: null })
    expect(notify).not.toHaveBeenCalled()
  })

  test('null (no configuration) keeps a known list, and reads as an empty list right after a switch', () => {
    const known = { enabled: true, nodes: [{ id: '1', name: 'a', uuid: 'u' }] }
    bridge.SOCKET_ONMESSAGE(env('vnode_config', JSON.stringify(known)))
    bridge.SOCKET_ONMESSAGE(env('vnode_config', 'null'))
    expect(agent.vnode_config).toEqual(known)
    bridge.SOCKET_ONMESSAGE(env('connect', '', true))
    expect(agent.vnode_config_fresh).toBe(false)
    bridge.SOCKET_ONMESSAGE(env('vnode_config', 'null'))
    expect(agent.vnode_config).toEqual(initial)
    expect(agent.vnode_config_fresh).toBe(true)
    expect(notify.mock.calls).toEqual([['info', '正在切换Orvane实例']])
  })
})

describe('replies', () => {
  test('connect success: info notice and the log queue emptied', () => {
    log.APPEND_MESSAGE('old')
    bridge.SOCKET_ONMESSAGE(env('connect', '', true))
    expect(notify).toHaveBeenCalledWith('info', '正在切换Orvane实例')
    expect(log.messages()).toEqual([])
  })

  test.each([
    [env('connect', 'dial failed'), ['error', 'dial failed']],
    [env('config', '', true), ['success', '配置已更新']],
    [env('config', '未连接到Orvane'), ['error', '未连接到Orvane']],
    [{ command: 'config' }, ['error', '']],
  ])('%j gives notice %j', (envelope, args) => {
    log.APPEND_MESSAGE('kept')
    bridge.SOCKET_ONMESSAGE(envelope)
    expect(notify.mock.calls).toEqual([args])
    expect(log.messages()).toEqual(['kept'])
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
    bridge.SOCKET_ONMESSAGE(envelope)
    expect(consoleLines).toEqual([['unknown message!!', envelope]])
    expect(notify).not.toHaveBeenCalled()
    expect(agent.status).toEqual({})
    expect(log.messages()).toEqual([])
  })

  test('a non-text data member reads as empty text', () => {
    bridge.SOCKET_ONMESSAGE({ command: 'log', data: { a: 1 } })
    bridge.SOCKET_ONMESSAGE({ command: 'stats', data: { uuid: 'x' } })
    expect(log.messages()).toEqual([''])
    expect(agent.status).toEqual({})
  })
})

test('an unchanged discovery text is skipped; a changed one replaces the table', () => {
  const text1 = JSON.stringify({ orvane: [{ uuid: 'a', address: '10.0.0.1' }] })
  const text2 = JSON.stringify({ orvane: [{ uuid: 'b', address: '10.0.0.2' }] })
  bridge.SOCKET_ONMESSAGE(env('discovery', text1))
  const first = peers.discovered
  bridge.SOCKET_ONMESSAGE(env('discovery', text1))
  expect(peers.discovered).toBe(first)
  bridge.SOCKET_ONMESSAGE(env('discovery', text2))
  expect(peers.discovered.map((p) => p.uuid)).toEqual(['b'])
  bridge.SOCKET_ONMESSAGE(env('discovery', text1))
  expect(peers.discovered.map((p) => p.uuid)).toEqual(['a'])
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
    bridge.SOCKET_ONMESSAGE(stats(snapshot))
    const ips = agent.status.ip_addresses
    let runs = 0
    const cards = computed(() => {
      runs++
      return Object.values(agent.status).length
    })
    cards.value
    const changes = []
    watch(
      () => agent.status.ip_addresses,
      (v) => changes.push(v),
      { flush: 'sync' },
    )
    for (let i = 0; i < 5; i++) bridge.SOCKET_ONMESSAGE(stats(structuredClone(snapshot)))
    cards.value
    expect(runs).toBe(1)
    expect(changes).toEqual([])
    expect(agent.status.ip_addresses).toBe(ips)
    expect(agent.snapshots).toBe(6)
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
    bridge.SOCKET_ONMESSAGE(stats(snapshot))
    const changes = []
    watch(
      () => agent.status[key],
      (v) => changes.push(v),
      { flush: 'sync', deep: true },
    )
    bridge.SOCKET_ONMESSAGE(stats({ ...snapshot, ...change }))
    expect(changes).toEqual([change[key]])
    expect(agent.status).toEqual({ ...snapshot, ...change })
  })

  test('an unchanged workstation configuration keeps its record; a changed one replaces it', () => {
    const text1 = JSON.stringify({ enabled: true, nodes: [{ id: '1', name: 'a', uuid: 'u' }] })
    const text2 = JSON.stringify({ enabled: true, nodes: [{ id: '1', name: 'b', uuid: 'u' }] })
    bridge.SOCKET_ONMESSAGE(env('vnode_config', text1))
    const first = agent.vnode_config
    bridge.SOCKET_ONMESSAGE(env('vnode_config', text1))
    bridge.SOCKET_ONMESSAGE(env('vnode_config', '')) // the reply to a save
    bridge.SOCKET_ONMESSAGE(env('vnode_config', text1))
    expect(agent.vnode_config).toBe(first)
    bridge.SOCKET_ONMESSAGE(env('vnode_config', text2))
    expect(agent.vnode_config.nodes[0].name).toBe('b')
    bridge.SOCKET_ONMESSAGE(env('vnode_config', text1))
    expect(agent.vnode_config.nodes[0].name).toBe('a')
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
    expect(bridge.sendCommand('connect', '10.0.0.1')).toBe(false)
  })

  test('connectBridge starts one client whose events drive the store, and sends through it', () => {
    const { made, create } = fakeClient()
    bridge.connectBridge(create)
    expect(made).toHaveLength(1)
    expect(made[0].started).toBe(1)
    const h = made[0].handlers

    h.onOpen(new Event('open'))
    expect(bridge.isConnected).toBe(true)
    h.onMessage(stats({ connected: true, uuid: 'u1' }))
    expect(agent.rpc_connected).toBe(true)

    expect(bridge.sendCommand('config', '{}')).toBe(false) // the client says not open
    made[0].open = true
    expect(bridge.sendCommand('config', '{}')).toBe(true)
    expect(made[0].sent).toEqual([['config', '{}']])

    h.onError(new Event('error'))
    h.onClose(new Event('close'))
    h.onReconnect(1)
    expect(bridge.isConnected).toBe(false)
    expect(agent.status).toEqual({})
    expect(consoleLines.map((l) => l[0])).toEqual([
      'WebSocket connected',
      'WebSocket error',
      'WebSocket disconnected',
      'WebSocket reconnecting',
    ])
  })

  test('connecting again stops the old client first; two stores have two clients', () => {
    const { made, create } = fakeClient()
    bridge.connectBridge(create)
    bridge.connectBridge(create)
    expect(made.map((c) => [c.started, c.stopped])).toEqual([
      [1, 1],
      [1, 0],
    ])

    setActivePinia(createPinia())
    const other = useBridgeStore()
    expect(other).not.toBe(bridge)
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
    bridge.SOCKET_ONMESSAGE(stats({ uuid: 'old' }))
    log.APPEND_MESSAGE('old line')
    if (envelope) bridge.SOCKET_ONMESSAGE(envelope)
    else bridge.SOCKET_ONCLOSE()
    expect({ switches: agent.agent_switches, queue: log.messages(), status: agent.status }).toEqual(want)
  })

  test('the record starts empty at a switch: a new agent without a configuration section shows none of the old one', () => {
    bridge.SOCKET_ONMESSAGE(stats(WHOLE_CONFIG))
    expect(agent.config_complete).toBe(true)
    const epoch = agent.agent_epoch
    bridge.SOCKET_ONMESSAGE(env('connect', '', true))
    expect(agent.status).toEqual({})
    expect(agent.agent_epoch).toBe(epoch + 1)
    expect(agent.config_complete).toBe(false)
    // The new agent's GetConfig fails: its snapshot has no configuration section.
    bridge.SOCKET_ONMESSAGE(stats({ connected: true, hostname: 'box-b', start_time: 't-b', cpu_model: 'cpu-b' }))
    expect(agent.status).toEqual({ connected: true, hostname: 'box-b', start_time: 't-b', cpu_model: 'cpu-b' })
    expect(Object.values(agent.settings).every((v) => v === undefined)).toBe(true)
    expect(agent.config_complete).toBe(false)
    expect(JSON.stringify(agent.status)).not.toMatch(/of-a/)
  })

  test('within one agent a section that failed keeps its values; the whole configuration once seen stays complete', () => {
    bridge.SOCKET_ONMESSAGE(stats(WHOLE_CONFIG))
    bridge.SOCKET_ONMESSAGE(
      stats({ connected: true, hostname: 'box-a', start_time: WHOLE_CONFIG.start_time, cpu_model: 'x' }),
    )
    expect(agent.status).toEqual({ ...WHOLE_CONFIG, cpu_model: 'x' })
    expect(agent.config_complete).toBe(true)
  })

  test.each([
    ['another host', { hostname: 'box-b' }, true],
    ['a restart of the agent', { start_time: '2024-02-02 00:00:00' }, true],
    ['the same run', {}, false],
  ])('a snapshot from %s without a "connect" reply: starts a new record %j', (_name, change, isNew) => {
    bridge.SOCKET_ONMESSAGE(stats(WHOLE_CONFIG))
    const epoch = agent.agent_epoch
    const next = { connected: true, hostname: 'box-a', start_time: WHOLE_CONFIG.start_time, uuid: 'dev-b', ...change }
    bridge.SOCKET_ONMESSAGE(stats(next))
    expect(agent.agent_epoch).toBe(isNew ? epoch + 1 : epoch)
    expect(agent.status).toEqual(isNew ? next : { ...WHOLE_CONFIG, ...next })
    expect(agent.config_complete).toBe(!isNew)
  })

  test('the agent is remembered over a closed bridge: another one found after reconnecting starts a new epoch', () => {
    bridge.SOCKET_ONMESSAGE(stats(WHOLE_CONFIG))
    bridge.SOCKET_ONMESSAGE(env('vnode_config', '{"enabled":true,"nodes":[]}'))
    const epoch = agent.agent_epoch
    bridge.SOCKET_ONCLOSE()
    expect([agent.config_complete, agent.vnode_config_fresh]).toEqual([false, false])
    expect(agent.vnode_config).toEqual({ enabled: true, nodes: [] })
    bridge.SOCKET_ONMESSAGE(stats(WHOLE_CONFIG))
    expect(agent.agent_epoch).toBe(epoch)
    // The same text again counts as the list arriving anew.
    bridge.SOCKET_ONMESSAGE(env('vnode_config', '{"enabled":true,"nodes":[]}'))
    expect(agent.vnode_config_fresh).toBe(true)
    bridge.SOCKET_ONCLOSE()
    bridge.SOCKET_ONMESSAGE(stats({ ...WHOLE_CONFIG, hostname: 'box-b' }))
    expect(agent.agent_epoch).toBe(epoch + 1)
    expect(agent.vnode_config_fresh).toBe(false)
  })

  test('only snapshots that are objects count as snapshots', () => {
    for (const data of ['{"uuid":"a"}', 'null', 'garbage', '{}']) bridge.SOCKET_ONMESSAGE(env('stats', data))
    expect(agent.snapshots).toBe(2)
  })
})

test('with the real client: a dropped bridge clears the status, refuses commands, and the next attempt restores both', async () => {
  vi.useFakeTimers()
  try {
    const bridgeEnv = fakeBridgeEnv()
    bridge.connectBridge((handlers) => createBridgeClient(handlers, bridgeEnv))
    await settle()
    const first = bridgeEnv.sockets[0]
    first.accept()
    first.receive(JSON.stringify(stats({ connected: true, uuid: 'u1' })))
    expect(bridge.sendCommand('connect', '10.0.0.9')).toBe(true)
    expect(first.sent).toEqual(['{"command":"connect","data":"10.0.0.9"}'])

    first.close()
    expect(agent.status).toEqual({})
    expect(bridge.sendCommand('connect', '10.0.0.9')).toBe(false)

    await vi.advanceTimersByTimeAsync(RECONNECT_DELAY_MS)
    await settle()
    const second = bridgeEnv.sockets[1]
    second.accept()
    second.receive(JSON.stringify(stats({ connected: true, uuid: 'u2' })))
    expect(agent.status.uuid).toBe('u2')
    expect(bridge.sendCommand('config', '{}')).toBe(true)
    expect(second.sent).toEqual(['{"command":"config","data":"{}"}'])
  } finally {
    vi.useRealTimers()
  }
})
