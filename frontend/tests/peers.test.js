import { test, expect } from 'vitest'
import { peerLabel, peerOptions } from '../src/rules/peers.js'

test.each([
  [{ uuid: 'a1b2', address: '192.168.1.20', friendly_name: 'Line 3' }, 'a1b2 (192.168.1.20) [Line 3]'],
  [{ uuid: 'a1b2', address: '192.168.1.20' }, 'a1b2 (192.168.1.20) '],
  [{ uuid: 'a1b2', address: '192.168.1.20', friendly_name: '' }, 'a1b2 (192.168.1.20) '],
  [{ uuid: '', address: '10.0.0.1', friendly_name: '产线' }, ' (10.0.0.1) [产线]'],
  [{ address: '10.0.0.1', friendly_name: null }, ' (10.0.0.1) '],
  [{ uuid: 7, address: '10.0.0.1', friendly_name: '<b>x</b>' }, '7 (10.0.0.1) [<b>x</b>]'],
])('label of %j is %j', (peer, label) => {
  expect(peerLabel(peer)).toBe(label)
})

test('options keep list order, one per address, valued by address', () => {
  const peers = [
    { uuid: 'b', address: '10.0.0.2' },
    { uuid: 'a', address: '10.0.0.1', friendly_name: 'A' },
    { uuid: 'dup', address: '10.0.0.2' },
  ]
  expect(peerOptions(peers)).toEqual([
    { value: '10.0.0.2', label: 'b (10.0.0.2) ' },
    { value: '10.0.0.1', label: 'a (10.0.0.1) [A]' },
  ])
})
