import { test, expect } from 'vitest'
import { deviceText, serverText, mqttText } from '../src/rules/header.js'

test.each([
  [{}, '获取中', '获取中', '未连接'],
  [{ uuid: '', mq_address: 'mq', mq_port: '' }, '获取中', '获取中', '未连接'],
  [{ uuid: 'u', mq_address: 'mq' }, 'u', '获取中', '未连接'],
  [{ uuid: 'u', mq_address: '', mq_port: 1883 }, 'u', '获取中', '未连接'],
  [{ uuid: 'u', mq_address: 'mq.example', mq_port: 1883, mq_connected: true }, 'u', 'mq.example:1883', '已连接'],
  [{ mq_connected: false }, '获取中', '获取中', '未连接'],
  [{ uuid: ' u\u200b-1\u202e ', mq_address: 'mq\u2028x', mq_port: '\u00a01883' }, 'u-1', 'mq x:1883', '未连接'],
])('%j', (status, device, server, mqtt) => {
  expect([deviceText(status), serverText(status), mqttText(status)]).toEqual([device, server, mqtt])
})
