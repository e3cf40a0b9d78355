import { test, expect } from 'vitest'
import { blank, toText } from '../src/rules/text.js'

test.each([
  [undefined, true, ''],
  [null, true, ''],
  ['', true, ''],
  [' ', false, ' '],
  [0, false, '0'],
  [false, false, 'false'],
  ['abc', false, 'abc'],
  [[1, 2], false, '1,2'],
])('%j: blank %s, text %j', (value, isBlank, text) => {
  expect(blank(value)).toBe(isBlank)
  expect(toText(value)).toBe(text)
})
