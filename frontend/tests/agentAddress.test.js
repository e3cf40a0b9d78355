import { test, expect } from 'vitest'
import { isLocalAgent } from '../src/rules/agentAddress.js'

test.each([
  ['', true],
  ['127.0.0.1', true],
  ['127.0.0.1:10101', true],
  ['127.9.8.7', true],
  ['localhost', true],
  ['LocalHost:10101', true],
  ['::1', true],
  ['[::1]:10101', true],
  ['[::1]', true],
  ['0:0:0:0:0:0:0:1', true],
  ['unix:/run/agent.sock', true],
  ['192.168.1.10', false],
  ['10.0.0.1:10101', false],
  ['example.com', false],
  ['localhost.example.com', false],
  ['127.0.0.1.example.com', false],
  ['127.0.0.256', false],
  [' 127.0.0.1', false],
  ['[::2]:10101', false],
  ['::ffff:10.0.0.1', false],
  ['ipv4:10.0.0.1:10101', false],
])('%j is on this machine: %j', (address, local) => {
  expect(isLocalAgent(address)).toBe(local)
})
