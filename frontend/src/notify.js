// The panel's one notice form: top centre, 16 px below the top, 3000 ms,
// no close button. The text is shown as plain text.
import { ElMessage } from 'element-plus/es/components/message/index.mjs'
import 'element-plus/es/components/message/style/css'

// kind: 'info' | 'success' | 'error'
export function notify(kind, text) {
  ElMessage({
    type: kind,
    message: String(text ?? ''),
    offset: 16,
    duration: 3000,
    showClose: false,
    dangerouslyUseHTMLString: false,
  })
}
