// The diagnostics zip, built in a worker so that a large log does not hold
// the page still. Where no worker can start, it is built on the page's
// thread in slices with a turn of the event loop between them.
import { zipTexts } from './zipTexts.js'
import { nextTask } from '../terminal/logExport.js'

// onProgress(done, total) in bytes of text. Resolves with the zip's bytes.
export function buildZip(files, secrets, { mtime = new Date(), onProgress = () => {} } = {}) {
  const onPage = () => zipTexts(files, secrets, { mtime, pause: nextTask, onProgress })
  let worker
  try {
    worker = new Worker(new URL('./zip.worker.js', import.meta.url))
  } catch {
    return onPage()
  }
  return new Promise((resolve, reject) => {
    let started = false
    const finish = (settle, value) => {
      worker.terminate()
      settle(value)
    }
    worker.onmessage = (ev) => {
      const { progress, zip, error } = ev.data ?? {}
      if (progress) {
        started = true
        onProgress(...progress)
      } else if (zip) finish(resolve, zip)
      else finish(reject, new Error(error))
    }
    // A worker that could not load falls back to the page; one that failed
    // on the way reports it.
    worker.onerror = (ev) => {
      ev.preventDefault?.()
      if (started) finish(reject, new Error(ev.message || '生成压缩包失败'))
      else {
        worker.terminate()
        onPage().then(resolve, reject)
      }
    }
    worker.postMessage({ files, secrets, mtime: mtime.getTime() })
  })
}
