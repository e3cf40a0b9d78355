// The one store of the page: what the bridge pushes (agent status, the
// workstation configuration, the peers on the LAN, the log queue) and the
// derived values the views read.
import { markRaw } from 'vue'
import { defineStore } from 'pinia'
import { notify } from '../notify.js'
import {
  readEnvelope,
  parseObject,
  mergeInto,
  trimTrailing,
  offeredPeers,
  SETTINGS_KEYS,
} from './envelope.js'

export const LOG_QUEUE_CAP = 500

export const useOrvaneStore = defineStore('orvane', {
  state: () => ({
    orvane: {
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
    },
    socket: {
      isConnected: false,
      messages: [],
    },
  }),

  getters: {
    status: (s) => s.orvane.status,
    app_version: (s) => s.orvane.status.app_version,
    rpc_connected: (s) => s.orvane.status.connected,
    orvane_indicator: (s) => (s.orvane.status.connected === true ? 'positive' : 'negative'),
    mqtt_indicator: (s) => (s.orvane.status.mq_connected === true ? 'positive' : 'negative'),
    discovered: (s) => offeredPeers(s.orvane.discovered),
    vnode_config: (s) => s.orvane.vnode_config,
    messages: (s) => s.socket.messages,
    // All 17 keys in order; an unset one holds undefined.
    settings: (s) => {
      const out = {}
      for (const key of SETTINGS_KEYS) out[key] = s.orvane.status[key]
      return out
    },
    log_level: (s) => s.orvane.status.loglevel,
  },

  actions: {
    SOCKET_ONOPEN() {
      this.socket.isConnected = true
      console.log('WebSocket connected')
    },

    SOCKET_ONCLOSE() {
      this.socket.isConnected = false
      this.orvane.status = {}
      console.log('WebSocket disconnected')
    },

    SOCKET_ONERROR() {
      console.log('WebSocket error')
    },

    SOCKET_RECONNECT() {
      console.log('WebSocket reconnecting')
    },

    // One parsed frame from the bridge.
    SOCKET_ONMESSAGE(raw) {
      const { command, success, data } = readEnvelope(raw)
      switch (command) {
        case 'log':
          this.APPEND_MESSAGE(data)
          break
        case 'stats': {
          const snapshot = parseObject(data)
          if (snapshot) {
            mergeInto(this.orvane.status, snapshot)
            this.orvane.snapshots++
          }
          break
        }
        case 'vnode_config': {
          // Empty data is the success reply to our own save; a non-object
          // (null from the agent, an error text) changes nothing.
          const cfg = data === '' ? null : parseObject(data)
          if (cfg) {
            this.orvane.vnode_config = {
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
          if (data === this.orvane.discovered_text) break
          const peers = parseObject(data)
          if (peers) {
            this.orvane.discovered_text = data
            this.orvane.discovered = markRaw(peers)
          }
          break
        }
        case 'connect':
          if (success) {
            notify('info', '正在切换Orvane实例')
            this.socket.messages.splice(0)
            this.orvane.agent_switches++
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
    },

    // Queues a log chunk (trailing white space removed), keeping the newest 500.
    APPEND_MESSAGE(text) {
      const q = this.socket.messages
      q.push(trimTrailing(typeof text === 'string' ? text : String(text ?? '')))
      if (q.length > LOG_QUEUE_CAP) q.splice(0, q.length - LOG_QUEUE_CAP)
    },

    // Takes the oldest queued chunk; undefined when the queue is empty.
    GET_MESSAGE() {
      return this.socket.messages.shift()
    },
  },
})
