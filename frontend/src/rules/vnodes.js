// Rules of the workstation page: the working copy, new IDs, validation and
// the text sent with the "vnode_config" command.

import { toText } from './text.js'

// A detached copy of the store's configuration; a null list reads as empty.
export function copyVNodeConfig(config) {
  const nodes = Array.isArray(config?.nodes) ? config.nodes : []
  return {
    enabled: config?.enabled === true,
    nodes: nodes.map((n) => ({ id: toText(n?.id), name: toText(n?.name), uuid: toText(n?.uuid) })),
  }
}

// The ID of a workstation appended to `nodes`: the list's new length.
export function nextVNodeId(nodes) {
  return String(nodes.length + 1)
}

export const VNODE_ERRORS = Object.freeze({
  emptyId: '工位ID不能为空',
  emptyUuid: '工位UUID不能为空',
  duplicateId: '工位ID不能重复',
})

// The first problem of the list as its notice text, or null when it may be
// saved. Workstations are checked in order, the ID before the UUID; only the
// empty text is missing (spaces are a value); IDs are compared exactly.
export function validateVNodes(nodes) {
  for (const node of nodes) {
    if (node.id === '') return VNODE_ERRORS.emptyId
    if (node.uuid === '') return VNODE_ERRORS.emptyUuid
  }
  const seen = new Set()
  for (const node of nodes) {
    if (seen.has(node.id)) return VNODE_ERRORS.duplicateId
    seen.add(node.id)
  }
  return null
}

// The data text of the "vnode_config" command: members in the agent's order.
export function vnodePayload(copy) {
  return JSON.stringify({
    enabled: copy.enabled === true,
    nodes: copy.nodes.map((n) => ({ id: n.id, name: n.name, uuid: n.uuid })),
  })
}
