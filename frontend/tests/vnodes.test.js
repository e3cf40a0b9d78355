import { describe, it, expect } from 'vitest'
import {
  VNODE_ERRORS,
  VNODE_PAGE_SIZE,
  copyVNodeConfig,
  lastPage,
  nextVNodeId,
  pageOf,
  validateVNodes,
  vnodePayload,
  vnodeProblem,
} from '../src/rules/vnodes.js'

const node = (id, uuid = 'u-' + id, name = '') => ({ id, name, uuid })

describe('validateVNodes', () => {
  it.each([
    ['no workstation', [], null],
    ['one complete workstation', [node('1')], null],
    ['empty name is allowed', [node('1', 'u', '')], null],
    ['spaces are a value', [node(' ', ' ')], null],
    ['empty ID', [node('')], VNODE_ERRORS.emptyId],
    ['empty UUID', [node('1', '')], VNODE_ERRORS.emptyUuid],
    ['ID checked before UUID in one workstation', [node('', '')], VNODE_ERRORS.emptyId],
    ['first failing workstation wins (UUID)', [node('1', ''), node('', 'x')], VNODE_ERRORS.emptyUuid],
    ['first failing workstation wins (ID)', [node('', 'x'), node('2', '')], VNODE_ERRORS.emptyId],
    ['emptiness before duplicates', [node('1'), node('1'), node('3', '')], VNODE_ERRORS.emptyUuid],
    ['duplicate IDs', [node('1'), node('2'), node('1')], VNODE_ERRORS.duplicateId],
    ['every ID occurs twice', [node('a'), node('b'), node('a'), node('b')], VNODE_ERRORS.duplicateId],
    ['IDs compared exactly: points', [node('a.b'), node('a__b'), node('a_b')], null],
    ['IDs compared exactly: case and spaces', [node('A'), node('a'), node(' a')], null],
    ['Chinese and emoji IDs', [node('工位一'), node('工位一😀')], null],
  ])('%s', (_, nodes, want) => {
    expect(validateVNodes(nodes)).toBe(want)
  })
})

describe('vnodeProblem', () => {
  it.each([
    ['empty UUID at 1', [node('1'), node('2', '')], { text: VNODE_ERRORS.emptyUuid, index: 1 }],
    ['the second of a duplicate pair', [node('a'), node('b'), node('a')], { text: VNODE_ERRORS.duplicateId, index: 2 }],
    ['none', [node('1')], null],
  ])('%s', (_, nodes, want) => {
    expect(vnodeProblem(nodes)).toEqual(want)
  })
})

describe('paging', () => {
  it.each([
    [0, 1],
    [VNODE_PAGE_SIZE - 1, 1],
    [VNODE_PAGE_SIZE, 2],
    [4999, Math.floor(4999 / VNODE_PAGE_SIZE) + 1],
  ])('workstation %i is on page %i', (index, page) => {
    expect(pageOf(index)).toBe(page)
  })
  it.each([
    [0, 1],
    [1, 1],
    [VNODE_PAGE_SIZE, 1],
    [VNODE_PAGE_SIZE + 1, 2],
    [5000, Math.ceil(5000 / VNODE_PAGE_SIZE)],
  ])('%i workstations have %i pages', (count, pages) => {
    expect(lastPage(count)).toBe(pages)
  })
  it('a page holds whole grid rows of 1, 2, 3 and 6 cards', () => {
    for (const perRow of [1, 2, 3, 6]) expect(VNODE_PAGE_SIZE % perRow).toBe(0)
  })
})

describe('nextVNodeId', () => {
  it('is the list length plus one', () => {
    expect(nextVNodeId([])).toBe('1')
    expect(nextVNodeId([node('1')])).toBe('2')
  })
  it('repeats an ID after a deletion, which saving then refuses', () => {
    const nodes = [node('1'), node('2'), node('3')]
    nodes.splice(0, 1)
    nodes.push(node(nextVNodeId(nodes)))
    expect(nodes.map((n) => n.id)).toEqual(['2', '3', '3'])
    expect(validateVNodes(nodes)).toBe(VNODE_ERRORS.duplicateId)
  })
})

describe('copyVNodeConfig', () => {
  it('reads null or missing nodes as an empty list', () => {
    expect(copyVNodeConfig({ enabled: true, nodes: null })).toEqual({ enabled: true, nodes: [] })
    expect(copyVNodeConfig(undefined)).toEqual({ enabled: false, nodes: [] })
  })
  it('is detached from the store record', () => {
    const store = { enabled: false, nodes: [node('1')] }
    const copy = copyVNodeConfig(store)
    copy.nodes[0].id = 'changed'
    copy.nodes.push(node('2'))
    expect(store.nodes).toEqual([node('1')])
  })
})

describe('vnodePayload', () => {
  it('sends the flag and the nodes with members in order', () => {
    const text = vnodePayload({ enabled: false, nodes: [{ uuid: 'u', name: 'n', id: '1', extra: 1 }] })
    expect(text).toBe('{"enabled":false,"nodes":[{"id":"1","name":"n","uuid":"u"}]}')
  })
  it('sends an empty list as []', () => {
    expect(vnodePayload({ enabled: true, nodes: [] })).toBe('{"enabled":true,"nodes":[]}')
  })
  it('keeps quotes, Chinese text, emoji and long text intact', () => {
    const long = 'x'.repeat(10000)
    const nodes = [{ id: '"1"\\', name: '工位 😀 <b>', uuid: long }]
    expect(JSON.parse(vnodePayload({ enabled: true, nodes })).nodes).toEqual(nodes)
  })
})
