// Rules of the settings page: its fields, the form copy, the port limits,
// the changed flag and the text sent with the "config" command.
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

export const PORT_MIN = 1
export const PORT_MAX = 65535
// An emptied port would reach the agent as port 0, so it is refused rather than sent.
export const PORT_REQUIRED = '本地VNC端口不能为空'

export const LOG_LEVELS = Object.freeze([
  { label: 'PANIC', value: 0 },
  { label: 'FATAL', value: 1 },
  { label: 'ERROR', value: 2 },
  { label: 'WARN', value: 3 },
  { label: 'INFO', value: 4 },
  { label: 'DEBUG', value: 5 },
  { label: 'TRACE', value: 6 },
])

// The form, top to bottom: one entry per form item, drawn by one loop.
//   key      the member the control edits (for "server", the address; `portKey` the port)
//   label    the item's label
//   kind     text (trimmed as typed), secret (masked, shown on demand, never
//            trimmed nor offered to the browser's password store), server
//            (address, the word "端口", port: texts in one row), flag
//            (checkbox), choice (selection list of `options`; a value
//            outside it is shown raw), port (whole number within `rules`)
//   hint     the tooltip's paragraphs, when the item has one
//   span     the control's width in 24ths, for choices and the port
//   rules    what a save requires: { min, max, required } for the port
const field = (key, label, kind, more = {}) => Object.freeze({ key, label, kind, ...more })
export const SETTINGS_FIELDS = Object.freeze([
  field('friendly_name', '设备名称', 'text', { placeholder: '请输入设备名称（可选，仅作显示用）' }),
  field('uuid', '设备UUID', 'text', { placeholder: '请输入UUID' }),
  field('mq_token', '用户令牌', 'secret', { placeholder: '请输入Token' }),
  field('mq_address', '服务器地址', 'server', {
    placeholder: '请输入服务器地址',
    portKey: 'mq_port',
    portPlaceholder: '请输入端口',
  }),
  field('mq_tls', '启用连接TLS加密', 'flag', { hint: ['启用连接加密之前，请确认服务器是否支持该功能'] }),
  field('enable_timesync', '从服务器同步时间', 'flag', {
    hint: ['启用后，将在Orvane启动时自动从服务器获取时间，并同步至系统时钟'],
  }),
  field('enable_compression', '启用数据压缩', 'flag'),
  field('disable_offline_cache', '禁用离线缓存', 'flag', { hint: ['在设备存储空间较小时，可禁用该功能防止崩溃'] }),
  field('encoding', '源数据编码转换', 'choice', {
    options: ENCODINGS,
    placeholder: '请选择源数据编码格式',
    span: 7,
    hint: [
      '源数据编码若不为UTF-8时，将根据选择的编码对非ASCII字符的值进行转换',
      '自动检测模式使用编码字符检测模式，准确率因内容而异，检测失败时将按原值内容返回',
    ],
  }),
  field('embedded_server', '启用内置 VNC 服务', 'flag', { hint: ['目前仅支持 Windows 系统'] }),
  field('vnc_port', '本地VNC端口', 'port', {
    span: 7,
    rules: Object.freeze({ min: PORT_MIN, max: PORT_MAX, required: PORT_REQUIRED }),
    hint: ['Windows以外的操作系统需要自行安装配置VNC服务，Orvane仅提供连接功能'],
  }),
  field('vnc_password', '本地VNC密码', 'secret', { ariaLabel: '请输入本地VNC密码（可选）' }),
  field('data_logging', '启用数据记录功能', 'flag', {
    hint: ['启用后将在Orvane程序目录下生成 orvane-data-history.log 日志文件'],
  }),
  field('loglevel', '日志等级', 'choice', { options: LOG_LEVELS, placeholder: '请选择日志等级', span: 23 }),
])

// A list's options for `value`: a value outside the list is offered too,
// shown as it is.
export function optionsFor(options, value) {
  return blank(value) || options.some((o) => o.value === value)
    ? options
    : [...options, { label: String(value), value }]
}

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

// Why the form cannot be saved as it is, or null: the first field the form
// holds emptied although its rules require it.
export function saveProblem(form) {
  for (const { key, rules } of SETTINGS_FIELDS) {
    if (rules?.required && form && Object.hasOwn(form, key) && (form[key] === null || form[key] === '')) {
      return rules.required
    }
  }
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
