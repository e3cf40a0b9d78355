import { describe, test, expect } from 'vitest'
import { parseObject, sameJson } from '../src/rules/json.js'

describe('sameJson', () => {
  test.each([
    ['equal primitives', 1, 1, true],
    ['number and its text', 4, '4', false],
    ['null and absent', null, undefined, false],
    ['null and an object', null, {}, false],
    ['equal nested values', { a: [1, { b: null }] }, { a: [1, { b: null }] }, true],
    ['a nested difference', { a: [1, { b: null }] }, { a: [1, { b: 0 }] }, false],
    ['a list and an object with its indexes', [1], { 0: 1 }, false],
    ['lists of other lengths', [1, 2], [1], false],
    ['members in another order', { a: 1, b: 2 }, { b: 2, a: 1 }, true],
    ['an extra member', { a: 1 }, { a: 1, b: 2 }, false],
    ['a member set to null against one left out', { a: 1, b: null }, { a: 1 }, false],
    // As written in JSON: a member holding undefined is no member.
    ['a member holding undefined against one left out', { a: 1, b: undefined }, { a: 1 }, true],
    ['the same, the other way round', { a: 1 }, { a: 1, b: undefined }, true],
    ['undefined against another member', { a: undefined }, { b: 1 }, false],
  ])('%s', (_name, a, b, want) => {
    expect(sameJson(a, b)).toBe(want)
    expect(sameJson(b, a)).toBe(want)
  })
})

describe('parseObject', () => {
  test.each([
    ['{"a":1}', { a: 1 }],
    ['{}', {}],
    ['null', null],
    ['[1]', null],
    ['42', null],
    ['"text"', null],
    ['not json', null],
    ['', null],
  ])('%j gives %j', (data, want) => {
    expect(parseObject(data)).toEqual(want)
  })
})
