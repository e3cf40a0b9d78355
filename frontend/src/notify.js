// The panel's one notice form: top centre, 16 px below the top, 3000 ms,
// no close button. The text is shown as plain text. While the page is
// hidden nothing is drawn: the newest notices wait and show when it shows.
import { ElMessage } from 'element-plus/es/components/message/index.mjs'
import 'element-plus/es/components/message/style/css'
import { onVisibilityChange, pageHidden } from './pageVisibility.js'

export const HELD_NOTICES_MAX = 3

const held = []
let stopWaiting = null

function show(kind, text) {
  ElMessage({
    type: kind,
    message: String(text ?? ''),
    offset: 16,
    duration: 3000,
    showClose: false,
    dangerouslyUseHTMLString: false,
  })
}

function showHeld(hidden) {
  if (hidden) return
  stopWaiting()
  stopWaiting = null
  for (const [kind, text] of held.splice(0)) show(kind, text)
}

// kind: 'info' | 'success' | 'error'
export function notify(kind, text) {
  if (!pageHidden()) return show(kind, text)
  held.push([kind, text])
  if (held.length > HELD_NOTICES_MAX) held.shift()
  stopWaiting ??= onVisibilityChange(showHeld)
}
