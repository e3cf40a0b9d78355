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
import { agentIdentity, carriesWholeConfig, otherAgent } from './statusRecord.js'
import { VNODE_SAVED } from '../rules/vnodes.js'

export const LOG_QUEUE_CAP = 500

export const useOrvaneStore = defineStore('orvane', () => {
  const orvane = reactive({
    // Every key unset: a key is absent until a snapshot brings it.
    status: {},
    vnode_config: { enabled: false, nodes: [] },
    discovered: {},
    // The "discovery" text behind `discovered`, to skip unchanged repeats.
    discovered_text: null,
    // Likewise the "vnode_config" text behind `vnode_config`.
    vnode_config_text: null,
    // Counters the pages watch: snapshots taken in, and successful
    // "connect" replies (the panel now looks at another agent).
    snapshots: 0,
    agent_switches: 0,
    // Bumped whenever the panel may be looking at another agent than before:
    // a successful "connect", or a snapshot from another host or agent run.
    // The status record starts empty again at each bump, so nothing of the
    // previous agent is ever taken for the new one's.
    agent_epoch: 0,
    // Whether a snapshot of this epoch carried the whole configuration
    // section (since the record last started empty).
    config_complete: false,
    // Whether `vnode_config` is this epoch's agent's (one has arrived since
    // the last bump) and the bridge has stayed open since.
    vnode_config_fresh: false,
  })
  // Who the agent of this epoch is, as far as snapshots told (hostname,
  // start time). Kept over a closed bridge, so that an agent found changed
  // after a reconnection still counts as another one.
  let knownIdentity = {}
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
    orvane.config_complete = false
    // The list is kept, but until the next one arrives it is not known to
    // still be the agent's.
    markVNodeConfigStale()
    console.log('WebSocket disconnected')
  }

  function markVNodeConfigStale() {
    orvane.vnode_config_fresh = false
    orvane.vnode_config_text = null
  }

  // From here on the panel may be looking at another agent.
  function newAgentEpoch() {
    orvane.agent_epoch++
    orvane.status = {}
    orvane.config_complete = false
    knownIdentity = {}
    markVNodeConfigStale()
  }

  function takeSnapshot(snapshot) {
    if (otherAgent(knownIdentity, snapshot)) newAgentEpoch()
    knownIdentity = { ...knownIdentity, ...agentIdentity(snapshot) }
    mergeInto(orvane.status, snapshot)
    if (carriesWholeConfig(snapshot)) orvane.config_complete = true
    orvane.snapshots++
  }

  // A "vnode_config" envelope: the poller's configuration (an object, or
  // null when the agent has none) or the reply to a save (success with no
  // data, or failure with the reason). The poller repeats the configuration
  // twice a second: an unchanged text keeps the record as it is.
  function takeVNodeConfig(success, data) {
    if (success && data === '') {
      notify('success', VNODE_SAVED)
      return
    }
    if (data === '' || data === orvane.vnode_config_text) return
    if (data === 'null') {
      // No configuration: for an agent just switched to, an empty one;
      // otherwise the last one stays.
      if (!orvane.vnode_config_fresh) replaceVNodeConfig(data, { enabled: false, nodes: [] })
      return
    }
    const cfg = parseObject(data)
    if (cfg) {
      replaceVNodeConfig(data, { enabled: cfg.enabled === true, nodes: Array.isArray(cfg.nodes) ? cfg.nodes : null })
    } else if (!success) {
      notify('error', data) // a refused or failed save
    }
  }

  function replaceVNodeConfig(text, cfg) {
    orvane.vnode_config_text = text
    orvane.vnode_config = cfg
    orvane.vnode_config_fresh = true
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
        if (snapshot) takeSnapshot(snapshot)
        break
      }
      case 'vnode_config':
        takeVNodeConfig(success, data)
        break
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
          newAgentEpoch()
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
