// The back end's answers to the pages' commands, as the notice each window
// shows. Both editing pages follow one rule: a save shows nothing of its own
// after sending and waits for the reply, which tells every window the
// outcome (the saved text, or the back end's reason).
import { parseObject } from './json.js'
import { VNODE_SAVED } from './vnodes.js'

export const SWITCHING = '正在切换Orvane实例'
export const CONFIG_SAVED = '配置已更新'

const SAVED = Object.freeze({ config: CONFIG_SAVED, vnode_config: VNODE_SAVED })

// Whether an envelope answers a save. "config" only ever answers one;
// "vnode_config" also carries the poller's configuration (an object, or
// "null" when the agent has none), so there only a success without data or
// a failure whose text is no configuration is an answer.
function answersSave(command, success, data) {
  if (command === 'config') return true
  if (command !== 'vnode_config') return false
  if (success) return data === ''
  return data !== '' && data !== 'null' && parseObject(data) === null
}

// The notice { kind, text } for the answer to a save, or null when the
// envelope is no such answer.
export function saveReplyNotice(command, success, data) {
  if (!answersSave(command, success, data)) return null
  return success ? { kind: 'success', text: SAVED[command] } : { kind: 'error', text: data }
}

// The notice for the answer to "connect".
export function connectReplyNotice(success, data) {
  return success ? { kind: 'info', text: SWITCHING } : { kind: 'error', text: data }
}
