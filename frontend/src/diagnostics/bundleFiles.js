// What a diagnostics bundle holds, as { name, text } files, and its name.
// The agent's two secrets (the MQTT token, the VNC password) never leave
// in clear: their members read "******" wherever they occur, and their
// values are cut out of every text (the log, the peer table, any field that
// repeats them) and out of the file name.
import { CONFIG_KEYS } from '../store/settingsKeys.js'
import { agentHost, fileNamePart, fileStamp } from '../terminal/logExport.js'
import { localStamp } from '../rules/trendSeries.js'

export const SECRET_KEYS = Object.freeze(['mq_token', 'vnc_password'])
export const SECRET_MASK = '******'
// A value this short is masked in its own member but not searched for in
// free text: cutting every "1" out of a log would leave nothing readable.
export const MIN_SEARCHED_SECRET = 4

const FILES = Object.freeze({
  readme: 'README.txt',
  panel: 'panel.json',
  stats: 'stats.json',
  config: 'config.json',
  vnodes: 'vnode_config.json',
  peers: 'peers.json',
  log: 'log.txt',
  trends: 'trends.csv',
})
export const BUNDLE_FILES = Object.freeze(Object.values(FILES))

// A copy with every secret member, at any depth, masked.
export function maskSecretMembers(value) {
  if (Array.isArray(value)) return value.map(maskSecretMembers)
  if (value === null || typeof value !== 'object') return value
  const out = {}
  for (const [key, v] of Object.entries(value)) {
    if (key === '__proto__') continue
    out[key] = SECRET_KEYS.includes(key) && v !== null && v !== undefined ? SECRET_MASK : maskSecretMembers(v)
  }
  return out
}

// The secret values the records carry, longest first (one may contain another).
export function secretValues(...records) {
  const found = new Set()
  for (const r of records) {
    for (const key of SECRET_KEYS) {
      const v = r?.[key]
      if (typeof v === 'string' && v.length >= MIN_SEARCHED_SECRET) found.add(v)
    }
  }
  return [...found].sort((a, b) => b.length - a.length)
}

// Cuts each secret out of a text, as written and as JSON writes it.
export function maskSecretText(text, secrets) {
  let out = text
  for (const secret of secrets) {
    out = out.replaceAll(secret, SECRET_MASK)
    const quoted = JSON.stringify(secret).slice(1, -1)
    if (quoted !== secret) out = out.replaceAll(quoted, SECRET_MASK)
  }
  return out
}

// orvane-diagnostics-<agent host name or address>-<local date>_<time>.zip,
// named by the log's rules (a secret in the host name is masked first; the
// mask's "*" then becomes "_" like any character a name may not hold).
export function bundleName(status, now = new Date(), secrets = []) {
  const agent = fileNamePart(maskSecretText(agentHost(status), secrets))
  return `orvane-diagnostics-${agent}-${fileStamp(now)}.zip`
}

const json = (value) => JSON.stringify(value ?? null, null, 2) + '\n'

// What each file is, for the README (in the bundle's language, Chinese).
function readme({ takenAt, snapshotAt, trendSince, scrollbackFrom, scrollbackLines }) {
  const when = (ms) => (ms === null || ms === undefined ? '无' : localStamp(ms))
  return [
    'Orvane控制面板 诊断信息',
    '',
    `生成时间：${localStamp(takenAt)}（本机时间）`,
    '',
    '各文件说明：',
    `  ${FILES.panel}        面板的版本与构建时间、运行面板的操作系统与浏览器内核、时区`,
    `  ${FILES.stats}        最近一次收到的状态快照（原样，收到时间：${when(snapshotAt)}）`,
    `  ${FILES.config}       Orvane的配置（取自状态快照）`,
    `  ${FILES.vnodes}  工位配置`,
    `  ${FILES.peers}        局域网内发现的Orvane实例与面板`,
    `  ${FILES.log}          日志（纯文本，共 ${scrollbackLines} 行，来源：${scrollbackFrom}）`,
    `  ${FILES.trends}       运行趋势数据（自 ${when(trendSince)} 起；“原始”为收到的快照，“N秒均值”为较早数据的平均值，MQTT连接列为该段内的最低值）`,
    '',
    `设备Token（mq_token）与本地VNC密码（vnc_password）已替换为 ${SECRET_MASK}，在所有文件中均不含其原值。`,
    '数据缺失（某项未能获取）时，趋势数据中对应的单元格为空。',
    '',
  ].join('\r\n')
}

// Lines of a text (a last line without its line break counts too).
export function lineCount(text) {
  let n = 0
  for (let at = text.indexOf('\n'); at >= 0; at = text.indexOf('\n', at + 1)) n++
  return text === '' || text.endsWith('\n') ? n : n + 1
}

// The bundle's files and the secret values to cut out of their texts (the
// zip step does that, off the page's thread: the log can be large).
// `snapshot` is the latest stats snapshot as it came, `status` the status
// record it was merged into (the configuration comes from there),
// `scrollback` the log's text (`scrollbackEscapes`: still with the
// terminal escapes the agent wrote).
export function bundleFiles({
  takenAt,
  panel,
  snapshot,
  snapshotAt,
  status,
  vnodeConfig,
  peers,
  scrollback,
  scrollbackFrom,
  scrollbackEscapes = false,
  trendCsv,
  trendSince,
}) {
  const secrets = secretValues(status, snapshot)
  const config = {}
  for (const key of CONFIG_KEYS) if (status && Object.hasOwn(status, key)) config[key] = status[key]
  const files = [
    {
      name: FILES.readme,
      text: readme({ takenAt, snapshotAt, trendSince, scrollbackFrom, scrollbackLines: lineCount(scrollback) }),
    },
    { name: FILES.panel, text: json(panel) },
    { name: FILES.stats, text: json(maskSecretMembers(snapshot)) },
    { name: FILES.config, text: json(maskSecretMembers(config)) },
    { name: FILES.vnodes, text: json(maskSecretMembers(vnodeConfig)) },
    { name: FILES.peers, text: json(maskSecretMembers(peers)) },
    { name: FILES.log, text: scrollback, escapes: scrollbackEscapes },
    { name: FILES.trends, text: trendCsv },
  ]
  return { files, secrets }
}
