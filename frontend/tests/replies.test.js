import { describe, test, expect } from 'vitest'
import { connectReplyNotice, saveReplyNotice } from '../src/rules/replies.js'

describe('saveReplyNotice: both editing pages, one rule', () => {
  test.each([
    ['config', true, '', { kind: 'success', text: '配置已更新' }],
    ['config', false, '未连接到Orvane', { kind: 'error', text: '未连接到Orvane' }],
    ['config', false, '', { kind: 'error', text: '' }],
    ['vnode_config', true, '', { kind: 'success', text: '工位配置已保存' }],
    ['vnode_config', false, 'rpc error: deadline', { kind: 'error', text: 'rpc error: deadline' }],
    ['vnode_config', false, '[1]', { kind: 'error', text: '[1]' }],
    // The poller's configuration, or its "none", is no answer.
    ['vnode_config', false, '{"enabled":true,"nodes":[]}', null],
    ['vnode_config', false, 'null', null],
    ['vnode_config', false, '', null],
    ['vnode_config', true, 'x', null],
    ['connect', true, '', null],
    ['stats', false, '{}', null],
  ])('%s, success %s, %j', (command, success, data, want) => {
    expect(saveReplyNotice(command, success, data)).toEqual(want)
  })
})

test.each([
  [true, '', { kind: 'info', text: '正在切换Orvane实例' }],
  [false, 'dial failed', { kind: 'error', text: 'dial failed' }],
])('connectReplyNotice(%s, %j)', (success, data, want) => {
  expect(connectReplyNotice(success, data)).toEqual(want)
})
