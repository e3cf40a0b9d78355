// Builds the diagnostics zip off the page's thread: { files, secrets, mtime }
// in; { progress: [done, total] } messages, then { zip } (its buffer handed
// over, not copied) or { error }.
import { zipTexts } from './zipTexts.js'

self.onmessage = async (ev) => {
  const { files, secrets, mtime } = ev.data
  try {
    const zip = await zipTexts(files, secrets, {
      mtime: new Date(mtime),
      onProgress: (done, total) => self.postMessage({ progress: [done, total] }),
    })
    self.postMessage({ zip }, [zip.buffer])
  } catch (err) {
    self.postMessage({ error: String(err?.message ?? err) })
  }
}
