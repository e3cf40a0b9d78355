// Saving a text as a file the user chooses. The page offers the text as a
// download; a window host that takes downloads over (it sets
// `window.orvaneHost.saves` before the page loads) asks the user where to
// put it and reports how it went with an "orvane-save" event whose detail
// is { name, state: 'saved' | 'cancelled' | 'failed', path, error }.
// Elsewhere the browser's own download handling takes the file.

const REPORT_EVENT = 'orvane-save'
const RELEASE_MS = 60000

export function hostHandlesSaves() {
  return window.orvaneHost?.saves === true
}

// Resolves with { state: 'saved', path } | { state: 'cancelled' } |
// { state: 'failed', error } | { state: 'handed-over' } (no host report).
export function saveText(text, name) {
  return saveBlob(new Blob([text], { type: 'text/plain;charset=utf-8' }), name)
}

// Any file the page made (the diagnostics zip), the same way.
export function saveBlob(blob, name) {
  const url = URL.createObjectURL(blob)
  const viaHost = hostHandlesSaves()
  const outcome = viaHost
    ? new Promise((resolve) => {
        const onReport = (ev) => {
          const d = ev.detail ?? {}
          if (d.name !== name) return
          window.removeEventListener(REPORT_EVENT, onReport)
          if (d.state === 'saved') resolve({ state: 'saved', path: String(d.path ?? '') })
          else if (d.state === 'cancelled') resolve({ state: 'cancelled' })
          else resolve({ state: 'failed', error: String(d.error || '未知错误') })
        }
        window.addEventListener(REPORT_EVENT, onReport)
      })
    : Promise.resolve({ state: 'handed-over' })

  const a = document.createElement('a')
  a.href = url
  a.download = name
  a.style.display = 'none'
  document.body.appendChild(a)
  a.click()
  a.remove()
  outcome.then(() => setTimeout(() => URL.revokeObjectURL(url), viaHost ? 0 : RELEASE_MS))
  return outcome
}
