// The agent switcher's options: one per offered peer. The label starts with
// the address the datagram came from (the receiver sets it, the sender
// cannot), then the UUID and the name the peer announces, cleaned of
// invisible and space-like characters and cut to a bounded length: whatever
// a peer announces, the first word of its label is its real address.
// Example: "192.168.1.20 | a1b2 [Line 3]".

import { shortened, shownText } from './shownText.js'

// The peers the switcher offers, from the peer table the bridge pushes: those
// announced under the agents' role "orvane", in the order received, that have
// an address, less the 172.29.* ones. Anything malformed offers nothing.
export function offeredPeers(discovered) {
  const list = discovered?.orvane
  if (!Array.isArray(list)) return []
  return list.filter(
    (p) =>
      p !== null &&
      typeof p === 'object' &&
      typeof p.address === 'string' &&
      p.address !== '' &&
      !p.address.startsWith('172.29'),
  )
}

// Longest UUID and name shown, in characters.
export const PEER_FIELD_MAX = 48

// The parts of a peer's label: { address, rest }.
export function peerLabelParts(peer) {
  const address = shownText(peer.address)
  const uuid = shortened(shownText(peer.uuid), PEER_FIELD_MAX)
  const name = shortened(shownText(peer.friendly_name), PEER_FIELD_MAX)
  const rest = [uuid, name !== '' ? `[${name}]` : ''].filter((p) => p !== '').join(' ')
  return { address, rest }
}

export function peerLabel(peer) {
  const { address, rest } = peerLabelParts(peer)
  return rest === '' ? address : `${address} | ${rest}`
}

// Options in list order; a repeated address keeps its first peer, since the
// address is what the option stands for.
export function peerOptions(peers) {
  const seen = new Set()
  const out = []
  for (const peer of peers) {
    if (seen.has(peer.address)) continue
    seen.add(peer.address)
    out.push({ value: peer.address, label: peerLabel(peer), ...peerLabelParts(peer) })
  }
  return out
}
