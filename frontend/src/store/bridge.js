// The page's connection to the program's UI bridge: its state, the client
// (one per store, so one per page), the connection's events, and the one
// place where what the bridge pushes is read and handed to the store it
// belongs to (the agent, the LAN peers, the log).
import { computed, ref } from 'vue'
import { defineStore } from 'pinia'
import { notify } from '../notify.js'
import { createBridgeClient } from '../bridge/client.js'
import { readEnvelope, parseObject } from './envelope.js'
import { connectReplyNotice, saveReplyNotice } from '../rules/replies.js'
import { useAgentStore } from './agent.js'
import { usePeersStore } from './peers.js'
import { useLogStore } from './log.js'

export const useBridgeStore = defineStore('bridge', () => {
  const agent = useAgentStore()
  const peers = usePeersStore()
  const log = useLogStore()

  const open = ref(false)
  // Whether the bridge connection is open (commands can be sent).
  const isConnected = computed(() => open.value)

  const show = (notice) => notify(notice.kind, notice.text)

  // --- the bridge connection's events ---
  function SOCKET_ONOPEN() {
    open.value = true
    console.log('WebSocket connected')
  }

  function SOCKET_ONCLOSE() {
    open.value = false
    agent.bridgeClosed()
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
        log.APPEND_MESSAGE(data)
        break
      case 'stats': {
        const snapshot = parseObject(data)
        if (snapshot) agent.takeSnapshot(snapshot)
        break
      }
      case 'vnode_config': {
        // The answer to a save, or the poller's configuration.
        const notice = saveReplyNotice(command, success, data)
        if (notice) show(notice)
        else agent.takeVNodeConfig(data)
        break
      }
      case 'discovery':
        peers.takeDiscovery(data)
        break
      case 'connect':
        show(connectReplyNotice(success, data))
        if (success) {
          log.clearMessages()
          agent.agentSwitched()
        }
        break
      case 'config':
        show(saveReplyNotice(command, success, data))
        break
      default:
        console.log('unknown message!!', raw)
    }
  }

  // --- commands ---
  // `create` is the client's factory, replaceable in tests.
  let client = null
  function connectBridge(create = createBridgeClient) {
    client?.stop()
    client = create({
      onOpen: SOCKET_ONOPEN,
      onClose: SOCKET_ONCLOSE,
      onError: SOCKET_ONERROR,
      onMessage: SOCKET_ONMESSAGE,
      onReconnect: SOCKET_RECONNECT,
    })
    client.start()
  }

  // Sends one command; false (nothing sent, nothing queued) while the bridge
  // is not open.
  function sendCommand(command, data) {
    return client !== null && client.send(command, data) === true
  }

  return {
    isConnected,
    SOCKET_ONOPEN,
    SOCKET_ONCLOSE,
    SOCKET_ONERROR,
    SOCKET_RECONNECT,
    SOCKET_ONMESSAGE,
    connectBridge,
    sendCommand,
  }
})
