// The overview's trend charts: which series each shows, in the overview's
// words and units, with the panel's colours; and how their times and values
// read (local time, as everywhere on the page).

export const COLOURS = Object.freeze({
  primary: '#409eff',
  warning: '#e6a23c',
  info: '#909399',
  success: '#67c23a',
  danger: '#f56c6c',
  grid: '#ebeef5',
  axis: '#606266',
})

const fixed2 = (v) => v.toFixed(2)
const percent = (v) => `${v.toFixed(2)}%`
const count = (v) => `${Math.round(v)} 条`

// kind "line": lines over time; kind "band": the MQTT link, a strip green
// while up and red while down.
export const CHARTS = Object.freeze([
  {
    key: 'load',
    title: 'CPU负载',
    kind: 'line',
    format: fixed2,
    series: [
      { key: 'load1', label: '1分钟', colour: COLOURS.primary },
      { key: 'load5', label: '5分钟', colour: COLOURS.warning },
      { key: 'load15', label: '15分钟', colour: COLOURS.info },
    ],
  },
  {
    key: 'memory',
    title: '内存占用',
    kind: 'line',
    format: percent,
    range: [0, 100],
    series: [{ key: 'memory', label: '已使用', colour: COLOURS.primary }],
  },
  {
    key: 'disk',
    title: '磁盘占用（合计）',
    kind: 'line',
    format: percent,
    range: [0, 100],
    series: [{ key: 'disk', label: '已使用', colour: COLOURS.warning }],
  },
  {
    key: 'cmdQueue',
    title: '下发信息队列数',
    kind: 'line',
    format: count,
    series: [{ key: 'cmdQueue', label: '待处理', colour: COLOURS.primary }],
  },
  {
    key: 'offlineQueue',
    title: '离线缓存数据',
    kind: 'line',
    format: count,
    series: [{ key: 'offlineQueue', label: '待上传', colour: COLOURS.warning }],
  },
  {
    key: 'mqtt',
    title: 'MQTT连接状态',
    kind: 'band',
    format: (v) => (v >= 1 ? '已连接' : '未连接'),
    series: [{ key: 'mqtt', label: '', colour: COLOURS.success }],
  },
])

const pad = (n) => String(n).padStart(2, '0')

// "HH:mm:ss" local time of epoch seconds.
export function clockText(seconds) {
  const d = new Date(seconds * 1000)
  return `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`
}

// "MM-DD HH:mm:ss" local time, for the hover readout and the "since" line.
export function dayClockText(seconds) {
  const d = new Date(seconds * 1000)
  return `${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${clockText(seconds)}`
}

// Tick labels of the time axis, local time: seconds for a short span,
// minutes up to a day, the date beyond.
export function timeTicks(splits, spanSeconds) {
  return splits.map((s) => {
    const d = new Date(s * 1000)
    const hm = `${pad(d.getHours())}:${pad(d.getMinutes())}`
    if (spanSeconds <= 600) return `${hm}:${pad(d.getSeconds())}`
    if (spanSeconds <= 86400) return hm
    return `${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${hm}`
  })
}

// One series' value as the readout shows it: "—" for a gap.
export function valueText(chart, v) {
  return v === null || v === undefined || Number.isNaN(v) ? '—' : chart.format(v)
}
