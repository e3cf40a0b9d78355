// The notice after saving a file the page made (a log, a diagnostics
// bundle): [kind, text] for the outcome saveFile reported. `what` names the
// file in the notice ("日志", "诊断信息").
export function saveNotice(outcome, what, name) {
  switch (outcome.state) {
    case 'saved':
      return ['success', `${what}已保存到 ${outcome.path}`]
    case 'handed-over':
      return ['success', `${what}已交给浏览器下载：${name}`]
    case 'cancelled':
      return ['info', `已取消保存${what}`]
    default:
      return ['error', `${what}保存失败：${outcome.error}`]
  }
}
