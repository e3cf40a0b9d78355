// Texts of the header items; "获取中" until the values are known.

import { blank } from './text.js'

export const PENDING = '获取中'

export function deviceText(status) {
  return blank(status.uuid) ? PENDING : String(status.uuid)
}

export function serverText(status) {
  return blank(status.mq_address) || blank(status.mq_port) ? PENDING : `${status.mq_address}:${status.mq_port}`
}

export function mqttText(status) {
  return status.mq_connected === true ? '已连接' : '未连接'
}
