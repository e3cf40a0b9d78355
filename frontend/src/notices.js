// Reads notices.txt, the third-party notices that scripts/notices.mjs writes
// into the page's tree: a head (with "面板版本: ..."), then one entry per
// component, each opened by a line of 80 "=", its "key: value" lines, a line
// of 80 "-" and the licence text.
const SEPARATOR = '='.repeat(80)
const TEXT_RULE = '-'.repeat(80)
const FIELDS = { 名称: 'name', 版本: 'version', 许可证: 'licence', 类别: 'group', 说明: 'note', 来源: 'source' }

export function parseNotices(raw) {
  const text = raw.replaceAll('\r\n', '\n')
  const [head, ...entries] = text.split('\n' + SEPARATOR + '\n')
  const version = /^面板版本: (.*)$/m.exec(head)?.[1] ?? null
  const components = []
  for (const entry of entries) {
    const rule = entry.indexOf('\n' + TEXT_RULE + '\n')
    if (rule < 0) continue
    const component = { text: entry.slice(rule + TEXT_RULE.length + 2).replace(/\n+$/, '') }
    for (const line of entry.slice(0, rule).split('\n')) {
      const m = /^([^:]+): (.*)$/.exec(line)
      if (m && Object.hasOwn(FIELDS, m[1])) component[FIELDS[m[1]]] = m[2]
    }
    if (component.name) components.push(component)
  }
  return { version, components }
}
