import { describe, test, expect } from 'vitest'
import { PEER_FIELD_MAX, peerLabel, peerOptions } from '../src/rules/peers.js'

describe('peerLabel', () => {
  test.each([
    [{ uuid: 'a1b2', address: '192.168.1.20', friendly_name: 'Line 3' }, '192.168.1.20 | a1b2 [Line 3]'],
    [{ uuid: 'a1b2', address: '192.168.1.20' }, '192.168.1.20 | a1b2'],
    [{ uuid: 'a1b2', address: '192.168.1.20', friendly_name: '' }, '192.168.1.20 | a1b2'],
    [{ uuid: '', address: '10.0.0.1', friendly_name: '产线' }, '10.0.0.1 | [产线]'],
    [{ address: '10.0.0.1', friendly_name: null }, '10.0.0.1'],
    [{ uuid: 7, address: '10.0.0.1', friendly_name: '<b>x</b>' }, '10.0.0.1 | 7 [<b>x</b>]'],
  ])('label of %j is %j', (peer, label) => {
    expect(peerLabel(peer)).toBe(label)
  })

  // Look-alikes: whatever a peer announces, its label starts with the
  // address its datagram came from, and nothing it sends is invisible.
  const REAL = '10.9.8.7'
  test.each([
    [
      'a UUID padded with spaces and a fake address and name',
      'a1b2' + ' '.repeat(200) + '(192.168.1.10) [Line 3 PLC]',
      '',
    ],
    ['the padding in wide and zero-width spaces', 'a1b2' + '\u3000\u2003\u200b'.repeat(100) + '(192.168.1.10)', 'x'],
    ['a right-to-left override turning the text round', '\u202e)01.1.861.291(', ''],
    ['line separators pushing text to another line', '192.168.1.10\u2028\u2028', '\u2029[Line 3 PLC]'],
    ['a fake address as the name', 'a1b2', '192.168.1.10) [Line 3 PLC'],
    ['a very long UUID', 'u'.repeat(5000), 'n'.repeat(5000)],
  ])('%s', (_name, uuid, name) => {
    const label = peerLabel({ uuid, address: REAL, friendly_name: name })
    expect(label.startsWith(REAL + ' | ') || label === REAL).toBe(true)
    expect(label).not.toMatch(/[\p{Cf}\p{Cc}\p{Zl}\p{Zp}\u00a0\u2000-\u200a\u3000]/u)
    expect(label).not.toMatch(/ {2}/)
    expect(Array.from(label).length).toBeLessThanOrEqual(REAL.length + 3 + PEER_FIELD_MAX + 3 + PEER_FIELD_MAX)
  })
})

test('options keep list order, one per address, valued by address, with the address apart', () => {
  const peers = [
    { uuid: 'b', address: '10.0.0.2' },
    { uuid: 'a', address: '10.0.0.1', friendly_name: 'A' },
    { uuid: 'dup', address: '10.0.0.2' },
  ]
  expect(peerOptions(peers)).toEqual([
    { value: '10.0.0.2', label: '10.0.0.2 | b', address: '10.0.0.2', rest: 'b' },
    { value: '10.0.0.1', label: '10.0.0.1 | a [A]', address: '10.0.0.1', rest: 'a [A]' },
  ])
})
