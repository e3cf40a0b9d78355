// The agent switcher's options: one per offered peer, labelled
// "uuid (address) [name]" ("uuid (address) " without a name).

import { toText } from './text.js'

export function peerLabel(peer) {
  const name = toText(peer.friendly_name)
  return `${toText(peer.uuid)} (${toText(peer.address)}) ${name !== '' ? `[${name}]` : ''}`
}

// Options in list order; a repeated address keeps its first peer, since the
// address is what the option stands for.
export function peerOptions(peers) {
  const seen = new Set()
  const out = []
  for (const peer of peers) {
    if (seen.has(peer.address)) continue
    seen.add(peer.address)
    out.push({ value: peer.address, label: peerLabel(peer) })
  }
  return out
}
