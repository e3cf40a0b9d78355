// Texts of the header items; "获取中" until the values are known. The agent's
// own texts are shown cleaned of invisible and space-like characters.

import { blank } from './text.js'
import { shownText } from './shownText.js'

export const PENDING = '获取中'

export function deviceText(status) {
  return blank(status.uuid) ? PENDING : shownText(status.uuid)
}

export function serverText(status) {
  return blank(status.mq_address) || blank(status.mq_port)
    ? PENDING
    : `${shownText(status.mq_address)}:${shownText(status.mq_port)}`
}

export function mqttText(status) {
  return status.mq_connected === true ? '已连接' : '未连接'
}
