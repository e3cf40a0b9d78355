// Packs text files into one zip (fflate, deflate), a slice at a time: a
// file marked `escapes` (log text as the agent wrote it) loses its terminal
// escapes (colours) first, the secrets are cut out of each text, then it is
// encoded as UTF-8 and
// deflated in 1 MB slices, with `pause()` between slices (none in the
// worker; a turn of the event loop when this runs on the page's thread) and
// onProgress(done, total) in bytes of text.
import { Zip, ZipDeflate } from 'fflate'
import stripAnsi from 'strip-ansi'
import { maskSecretText } from './bundleFiles.js'

export const SLICE_BYTES = 1024 * 1024

export async function zipTexts(
  files,
  secrets,
  { mtime = new Date(), pause = async () => {}, onProgress = () => {} } = {},
) {
  const encoder = new TextEncoder()
  const parts = []
  let failure = null
  const zip = new Zip((err, data) => {
    if (err) failure = err
    else parts.push(data)
  })
  const plain = (f) => (f.escapes ? stripAnsi(f.text) : f.text)
  const encoded = files.map((f) => ({ name: f.name, bytes: encoder.encode(maskSecretText(plain(f), secrets)) }))
  const total = encoded.reduce((sum, f) => sum + f.bytes.length, 0)
  let done = 0
  for (const f of encoded) {
    const entry = new ZipDeflate(f.name, { level: 6 })
    entry.mtime = mtime
    zip.add(entry)
    let at = 0
    do {
      const end = Math.min(f.bytes.length, at + SLICE_BYTES)
      entry.push(f.bytes.subarray(at, end), end === f.bytes.length)
      done += end - at
      at = end
      onProgress(done, total)
      if (failure) throw failure
      await pause()
    } while (at < f.bytes.length)
  }
  zip.end()
  if (failure) throw failure
  const size = parts.reduce((sum, p) => sum + p.length, 0)
  const out = new Uint8Array(size)
  let offset = 0
  for (const p of parts) {
    out.set(p, offset)
    offset += p.length
  }
  return out
}
