// Rules of the settings page: the form copy, the port limits, the changed
// flag and the text sent with the "config" command.
import { CARRIED_KEYS, SETTINGS_KEYS } from '../store/settingsKeys.js'
import { blank } from './text.js'
import { sameJson } from './json.js'

export { CARRIED_KEYS }

const NUMBER_KEYS = new Set(['offline_cache_limit', 'vnc_port', 'loglevel'])
const FLAG_KEYS = new Set([
  'drop_storage',
  'auto_update',
  'enable_timesync',
  'enable_compression',
  'disable_offline_cache',
  'virtual_nodes',
  'embedded_server',
  'mq_tls',
  'data_logging',
])

export const ENCODINGS = Object.freeze([
  { label: 'UTF-8', value: 'utf-8' },
  { label: 'GBK', value: 'gbk' },
  { label: 'Big5', value: 'big5' },
  { label: '尝试自动检测', value: 'auto' },
])

export const LOG_LEVELS = Object.freeze([
  { label: 'PANIC', value: 0 },
  { label: 'FATAL', value: 1 },
  { label: 'ERROR', value: 2 },
  { label: 'WARN', value: 3 },
  { label: 'INFO', value: 4 },
  { label: 'DEBUG', value: 5 },
  { label: 'TRACE', value: 6 },
])

export const PORT_MIN = 1
export const PORT_MAX = 65535

// The port as the field holds it: null when empty, otherwise a whole number
// moved to the nearest limit. Text that is no number counts as empty.
export function clampPort(value) {
  if (blank(value)) return null
  const n = Number(value)
  if (!Number.isFinite(n)) return null
  return Math.min(PORT_MAX, Math.max(PORT_MIN, Math.round(n)))
}

// A detached copy of `settings` for the form. Unset members stay unset; a
// port the field cannot show is moved into its limits at once.
export function copySettings(settings) {
  const copy = {}
  for (const key of SETTINGS_KEYS) {
    if (settings?.[key] !== undefined) copy[key] = structuredClone(settings[key])
  }
  if (copy.vnc_port !== undefined) copy.vnc_port = clampPort(copy.vnc_port)
  return copy
}

// Whether the form differs from the agent's current configuration.
export function isChanged(form, settings) {
  return SETTINGS_KEYS.some((key) => !sameJson(form?.[key], settings?.[key]))
}

function asWireValue(key, value) {
  if (value === null) return null
  if (NUMBER_KEYS.has(key)) {
    const n = Number(value)
    return Number.isFinite(n) ? n : null
  }
  if (FLAG_KEYS.has(key)) return value === true || value === 'true'
  return String(value)
}

// Why the form cannot be saved as it is, or null. An emptied port would
// reach the agent as port 0, so it is refused rather than sent.
export const PORT_REQUIRED = '本地VNC端口不能为空'
export function saveProblem(form) {
  if (form && Object.hasOwn(form, 'vnc_port') && (form.vnc_port === null || form.vnc_port === '')) return PORT_REQUIRED
  return null
}

// The data text of the "config" command: the form's members in order, then
// the members the page carries unseen, taken from the agent's last snapshot
// (`status`); unset ones are left out, each is in its wire type.
export function settingsPayload(form, status = {}) {
  const out = {}
  for (const key of SETTINGS_KEYS) {
    if (form?.[key] !== undefined) out[key] = asWireValue(key, form[key])
  }
  for (const key of CARRIED_KEYS) {
    if (status?.[key] !== undefined) out[key] = asWireValue(key, status[key])
  }
  return JSON.stringify(out)
}
