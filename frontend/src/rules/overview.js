// What each row of the overview shows: { label, text, grey }. A value is
// grey while it has not arrived (the rule of each row says which key).

import { formatDatetime, humanFileSize } from '../filters.js'
import { blank, toText } from './text.js'

const unset = (v) => v === undefined
const fixed2 = (v) => Number(v).toFixed(2)
// Own keys only: "constructor" or "toString" must not find Object's members.
const lookup = (table, key) => (typeof key === 'string' && Object.hasOwn(table, key) ? table[key] : undefined)

export const NOT_CONNECTED = '未连接'
export const UNKNOWN = '未知'
// The token is never shown; the mask does not reveal its length either.
export const TOKEN_MASK = '********'

const OS_NAMES = { windows: 'Windows', linux: 'Linux', darwin: 'macOS' }

const ARCH_NAMES = {
  386: '32位x86架构',
  amd64: '64位x86架构',
  arm: '32位ARM架构',
  arm64: '64位ARM架构',
  mips: '32位MIPS架构',
  mipsle: '32位MIPS Little-Endian架构',
  mips64: '64位MIPS架构',
  mips64le: '64位MIPS Little-Endian架构',
}

const row = (label, text, grey) => ({ label, text, grey })

// A plain text row: placeholder when unset or empty, grey while unset.
const plain = (label, v, placeholder = NOT_CONNECTED) => row(label, blank(v) ? placeholder : toText(v), unset(v))

function clientInfo(s) {
  const name = unset(s.friendly_name) ? NOT_CONNECTED : blank(s.friendly_name) ? '(未设置)' : toText(s.friendly_name)
  const server = blank(s.mq_address) || blank(s.mq_port) ? NOT_CONNECTED : `${s.mq_address}:${s.mq_port}`
  const tls = unset(s.mq_url) ? NOT_CONNECTED : toText(s.mq_url).startsWith('tls') ? '是' : '否'
  const compression = unset(s.enable_compression) ? NOT_CONNECTED : s.enable_compression === true ? '已启用' : '未启用'
  const cache = unset(s.disable_offline_cache)
    ? NOT_CONNECTED
    : s.disable_offline_cache === true
      ? '已禁用'
      : `已启用，最多缓存 ${toText(s.offline_cache_limit)} 条`
  const ips =
    unset(s.ip_addresses) || s.ip_addresses === null
      ? NOT_CONNECTED
      : Array.isArray(s.ip_addresses)
        ? s.ip_addresses.map(toText).join(', ')
        : toText(s.ip_addresses)
  return [
    row('设备名称：', name, unset(s.friendly_name)),
    plain('设备UUID：', s.uuid),
    row('设备Token：', blank(s.mq_token) ? NOT_CONNECTED : TOKEN_MASK, unset(s.mq_token)),
    row('服务器地址：', server, unset(s.mq_address)),
    row('启用加密：', tls, unset(s.mq_url)),
    row('数据压缩：', compression, unset(s.enable_compression)),
    row('离线缓存：', cache, unset(s.disable_offline_cache)),
    plain('主机名称：', s.hostname),
    row('IP地址列表：', ips, unset(s.ip_addresses)),
  ]
}

function programInfo(s) {
  const os = lookup(OS_NAMES, s.goos)
  const arch = blank(s.goarch) ? NOT_CONNECTED : (lookup(ARCH_NAMES, s.goarch) ?? toText(s.goarch))
  const compiler = blank(s.goversion) ? null : `Go ${toText(s.goversion).slice(2)}`
  const datetime = (v) => (blank(v) ? NOT_CONNECTED : formatDatetime(v))
  return [
    plain('软件版本：', s.version),
    row('运行系统：', os ?? NOT_CONNECTED, os === undefined),
    row('硬件架构：', arch, unset(s.goarch)),
    row('编译器版本：', compiler ?? NOT_CONNECTED, compiler === null),
    row('编译时间：', datetime(s.build_date), unset(s.build_date)),
    row('启动时间：', datetime(s.start_time), unset(s.start_time)),
  ]
}

function systemInfo(s) {
  const load = [s.avg_load1, s.avg_load5, s.avg_load15]
  const loadText = load.some(unset) ? UNKNOWN : load.map(fixed2).join(', ')
  const memory = [s.used_memory, s.total_memory, s.used_memory_percent].some(unset)
    ? UNKNOWN
    : `已使用 ${humanFileSize(s.used_memory)}，共 ${humanFileSize(s.total_memory)} (${fixed2(s.used_memory_percent)}%)`
  let share = (Number(s.used_disk) / Number(s.total_disk)) * 100
  if (!Number.isFinite(share)) share = 0 // 0 of 0 (and a share of nothing) reads as 0
  const disk = [s.used_disk, s.total_disk].some(unset)
    ? UNKNOWN
    : `已使用 ${humanFileSize(s.used_disk)} ，共 ${humanFileSize(s.total_disk)} (${share.toFixed(2)}%)`
  return [
    plain('CPU型号：', s.cpu_model, UNKNOWN),
    row('CPU负载：', loadText, unset(s.avg_load1)),
    row('内存状态：', memory, unset(s.total_memory)),
    row('磁盘占用（合计）：', disk, unset(s.total_disk)),
  ]
}

function runtimeInfo(s) {
  const count = (v, suffix) => (blank(v) ? NOT_CONNECTED : `${toText(v)}${suffix}`)
  return [
    row('下发信息队列数：', count(s.cmd_queue_length, ' 条数据待处理'), unset(s.cmd_queue_length)),
    row('离线缓存数据：', count(s.offline_queue_length, ' 条数据待上传'), unset(s.offline_queue_length)),
  ]
}

// The four cards in reading order (two rows of two).
export function overviewCards(status) {
  return [
    { title: '客户端信息', rows: clientInfo(status) },
    { title: 'Orvane程序信息', rows: programInfo(status) },
    { title: '系统信息', rows: systemInfo(status) },
    { title: '运行时信息', rows: runtimeInfo(status) },
  ]
}
