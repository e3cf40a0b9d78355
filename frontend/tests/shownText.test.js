import { test, expect } from 'vitest'
import { shortened, shownText } from '../src/rules/shownText.js'

test.each([
  ['plain text', 'Line 3', 'Line 3'],
  ['zero-width space, joiner, non-joiner, word joiner, BOM', 'a\u200bb\u200cc\u200dd\u2060e\ufefff', 'abcdef'],
  [
    'bidirectional overrides, embeddings, isolates and marks',
    '\u202eab\u202a\u202b\u202c\u202d\u2066\u2067\u2068\u2069\u200e\u200f\u061cc',
    'abc',
  ],
  ['line and paragraph separators', 'a\u2028b\u2029c', 'a b c'],
  ['other spaces become one plain space', 'a\u00a0\u1680\u2000\u2003\u200a\u202f\u205f\u3000b', 'a b'],
  ['control characters, C0 and C1', 'a\u0000b\u0007c\u001bd\u007fe\u0085f\u009bg', 'a b c d e f g'],
  ['tabs and line breaks', 'a\t\r\nb', 'a b'],
  ['padding at both ends', '   \u3000 a1b2 \u00a0  ', 'a1b2'],
  ['soft hyphen and fillers that draw nothing', 'a\u00adb\u3164c\u115fd\u180ee', 'abcde'],
  ['tag characters', 'x\u{e0041}\u{e007f}y', 'xy'],
  ['combining marks and other scripts stay', 'e\u0301 产线 😀', 'e\u0301 产线 😀'],
  ['unset', undefined, ''],
  ['null', null, ''],
  ['a number', 7, '7'],
])('%s', (_name, input, want) => {
  expect(shownText(input)).toBe(want)
})

test.each([
  ['abc', 5, 'abc'],
  ['abcdef', 5, 'abcd…'],
  ['😀😀😀😀😀😀', 3, '😀😀…'],
])('shortened(%j, %i) is %j', (text, max, want) => {
  expect(shortened(text, max)).toBe(want)
})
