// The programs heard on the LAN, as the bridge's "discovery" envelope lists
// them (role name to peer records), and the agents among them that the
// switcher offers.
import { computed, markRaw, shallowRef } from 'vue'
import { defineStore } from 'pinia'
import { parseObject } from './envelope.js'
import { offeredPeers } from '../rules/peers.js'

export const usePeersStore = defineStore('peers', () => {
  // The table is only ever replaced whole: kept as a plain (non-reactive)
  // object behind one reference.
  const table = shallowRef({})
  // The text behind `table`, to skip unchanged repeats.
  let tableText = null

  const discovered = computed(() => offeredPeers(table.value))
  // The whole table, every role (the diagnostics bundle's copy).
  const peer_table = computed(() => table.value)

  // The "discovery" text: it comes every second and is mostly unchanged; an
  // identical text is skipped, and one that is no object keeps the table.
  function takeDiscovery(data) {
    if (data === tableText) return
    const peers = parseObject(data)
    if (!peers) return
    tableText = data
    table.value = markRaw(peers)
  }

  return { discovered, peer_table, takeDiscovery }
})
