// The one store of the page: what the bridge pushes (agent status, the
// workstation configuration, the peers on the LAN, the log queue), the
// derived values the views read, and the bridge connection the pages send
// their commands on.
import { computed, markRaw, reactive } from 'vue'
import { defineStore } from 'pinia'
import { notify } from '../notify.js'
import { createBridgeClient } from '../bridge/client.js'
import { readEnvelope, parseObject, mergeInto, trimTrailing, offeredPeers } from './envelope.js'
import { SETTINGS_KEYS } from './settingsKeys.js'

export const LOG_QUEUE_CAP = 500

export const useOrvaneStore = defineStore('orvane', () => {
  const orvane = reactive({
    // Every key unset: a key is absent until a snapshot brings it.
    status: {},
    vnode_config: { enabled: false, nodes: [] },
    discovered: {},
    // The "discovery" text behind `discovered`, to skip unchanged repeats.
    discovered_text: null,
    // Counters the pages watch: snapshots taken in, and successful
    // "connect" replies (the panel now looks at another agent).
    snapshots: 0,
    agent_switches: 0,
  })
  const socket = reactive({
    isConnected: false,
    messages: [],
  })

  // --- derived values: the views read the store through these ---
  const status = computed(() => orvane.status)
  const app_version = computed(() => orvane.status.app_version)
  const rpc_connected = computed(() => orvane.status.connected)
  const orvane_indicator = computed(() => (orvane.status.connected === true ? 'positive' : 'negative'))
  const mqtt_indicator = computed(() => (orvane.status.mq_connected === true ? 'positive' : 'negative'))
  const discovered = computed(() => offeredPeers(orvane.discovered))
  const vnode_config = computed(() => orvane.vnode_config)
  const messages = computed(() => socket.messages)
  // All 17 keys in order; an unset one holds undefined.
  const settings = computed(() => {
    const out = {}
    for (const key of SETTINGS_KEYS) out[key] = orvane.status[key]
    return out
  })
  const log_level = computed(() => orvane.status.loglevel)

  // --- the bridge connection's events ---
  function SOCKET_ONOPEN() {
    socket.isConnected = true
    console.log('WebSocket connected')
  }

  function SOCKET_ONCLOSE() {
    socket.isConnected = false
    orvane.status = {}
    console.log('WebSocket disconnected')
  }

  function SOCKET_ONERROR() {
    console.log('WebSocket error')
  }

  function SOCKET_RECONNECT() {
    console.log('WebSocket reconnecting')
  }

  // One parsed frame from the bridge.
  function SOCKET_ONMESSAGE(raw) {
    const { command, success, data } = readEnvelope(raw)
    switch (command) {
      case 'log':
        APPEND_MESSAGE(data)
        break
      case 'stats': {
        const snapshot = parseObject(data)
        if (snapshot) {
          mergeInto(orvane.status, snapshot)
          orvane.snapshots++
        }
        break
      }
      case 'vnode_config': {
        // Empty data is the success reply to our own save; a non-object
        // (null from the agent, an error text) changes nothing.
        const cfg = data === '' ? null : parseObject(data)
        if (cfg) {
          orvane.vnode_config = {
            enabled: cfg.enabled === true,
            nodes: Array.isArray(cfg.nodes) ? cfg.nodes : null,
          }
        }
        break
      }
      case 'discovery': {
        // The table comes every second and is mostly unchanged: an
        // identical text is skipped, and a new table is kept as a plain
        // (non-reactive) object since it is only ever replaced whole.
        if (data === orvane.discovered_text) break
        const peers = parseObject(data)
        if (peers) {
          orvane.discovered_text = data
          orvane.discovered = markRaw(peers)
        }
        break
      }
      case 'connect':
        if (success) {
          notify('info', '正在切换Orvane实例')
          socket.messages.splice(0)
          orvane.agent_switches++
        } else {
          notify('error', data)
        }
        break
      case 'config':
        if (success) notify('success', '配置已更新')
        else notify('error', data)
        break
      default:
        console.log('unknown message!!', raw)
    }
  }

  // --- the log queue ---
  // Queues a log chunk (trailing white space removed), keeping the newest 500.
  function APPEND_MESSAGE(text) {
    const q = socket.messages
    q.push(trimTrailing(typeof text === 'string' ? text : String(text ?? '')))
    if (q.length > LOG_QUEUE_CAP) q.splice(0, q.length - LOG_QUEUE_CAP)
  }

  // Takes the oldest queued chunk; undefined when the queue is empty.
  function GET_MESSAGE() {
    return socket.messages.shift()
  }

  // --- commands ---
  // The client belongs to this store (one per page); `create` is the
  // client's factory, replaceable in tests.
  let bridge = null
  function connectBridge(create = createBridgeClient) {
    bridge?.stop()
    bridge = create({
      onOpen: SOCKET_ONOPEN,
      onClose: SOCKET_ONCLOSE,
      onError: SOCKET_ONERROR,
      onMessage: SOCKET_ONMESSAGE,
      onReconnect: SOCKET_RECONNECT,
    })
    bridge.start()
  }

  // Sends one command; false (nothing sent, nothing queued) while the bridge
  // is not open.
  function sendCommand(command, data) {
    return bridge !== null && bridge.send(command, data) === true
  }

  return {
    orvane,
    socket,
    status,
    app_version,
    rpc_connected,
    orvane_indicator,
    mqtt_indicator,
    discovered,
    vnode_config,
    messages,
    settings,
    log_level,
    SOCKET_ONOPEN,
    SOCKET_ONCLOSE,
    SOCKET_ONERROR,
    SOCKET_RECONNECT,
    SOCKET_ONMESSAGE,
    APPEND_MESSAGE,
    GET_MESSAGE,
    connectBridge,
    sendCommand,
  }
})
