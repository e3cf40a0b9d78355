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

// The notice of a save the agent confirmed.
export const VNODE_SAVED = '工位配置已保存'

// The first problem of the list, { text, index } (its notice text and the
// workstation it concerns), or null when it may be saved. Workstations are
// checked in order, the ID before the UUID; only the empty text is missing
// (spaces are a value); IDs are compared exactly, the second of a pair is
// the one shown.
export function vnodeProblem(nodes) {
  for (const [index, node] of nodes.entries()) {
    if (node.id === '') return { text: VNODE_ERRORS.emptyId, index }
    if (node.uuid === '') return { text: VNODE_ERRORS.emptyUuid, index }
  }
  const seen = new Set()
  for (const [index, node] of nodes.entries()) {
    if (seen.has(node.id)) return { text: VNODE_ERRORS.duplicateId, index }
    seen.add(node.id)
  }
  return null
}

// The first problem's notice text, or null.
export function validateVNodes(nodes) {
  return vnodeProblem(nodes)?.text ?? null
}

// Workstations shown at once: a long list is paged, so the page draws a
// bounded number of cards whatever the list's length. A multiple of 1, 2, 3
// and 6, the grid's cards per row.
export const VNODE_PAGE_SIZE = 60

// The page (from 1) that shows the workstation at `index`.
export const pageOf = (index) => Math.floor(index / VNODE_PAGE_SIZE) + 1

// The last page of a list of `count` workstations (1 for an empty list).
export const lastPage = (count) => Math.max(1, Math.ceil(count / VNODE_PAGE_SIZE))

// The data text of the "vnode_config" command: members in the agent's order.
export function vnodePayload(copy) {
  return JSON.stringify({
    enabled: copy.enabled === true,
    nodes: copy.nodes.map((n) => ({ id: n.id, name: n.name, uuid: n.uuid })),
  })
}
