// "导出诊断信息" from start to end: read the log, make the bundle's files,
// zip them off the page's thread and save the zip the way the log page
// saves a log (the window's save dialog, or the browser's download).
import { bundleFiles, bundleName } from './bundleFiles.js'
import { buildZip } from './buildZip.js'
import { saveBlob } from '../saveFile.js'
import { trendCsv } from '../rules/trendSeries.js'

// The part of the progress bar that reading the log takes; the zip the rest.
const READ_SHARE = 0.3

// The panel's side: its version and build (from the snapshot, as the back
// end reports them) and the system the page runs on.
export function panelInfo(status) {
  return {
    app_version: status?.app_version ?? null,
    app_built_at: status?.app_built_at ?? null,
    user_agent: navigator.userAgent,
    platform: navigator.userAgentData?.platform || navigator.platform || '',
    language: navigator.language,
    time_zone: Intl.DateTimeFormat().resolvedOptions().timeZone,
    screen: `${screen.width}x${screen.height}`,
  }
}

// sources: { status, snapshot, snapshotAt, vnodeConfig, peers, history,
// scrollback(onProgress) → { text, from, escapes } }.
// onProgress(share) with a share from 0 to 1. Resolves with the save's
// outcome, the file's name and its size in bytes.
export async function exportDiagnostics(sources, { onProgress = () => {}, now = () => new Date() } = {}) {
  const takenAt = now()
  const log = await sources.scrollback((done, total) => onProgress(READ_SHARE * (total ? done / total : 1)))
  const { files, secrets } = bundleFiles({
    takenAt: takenAt.getTime(),
    panel: panelInfo(sources.status),
    snapshot: sources.snapshot,
    snapshotAt: sources.snapshotAt,
    status: sources.status,
    vnodeConfig: sources.vnodeConfig,
    peers: sources.peers,
    scrollback: log.text,
    scrollbackFrom: log.from,
    scrollbackEscapes: log.escapes,
    trendCsv: trendCsv(sources.history),
    trendSince: sources.history.since,
  })
  const zip = await buildZip(files, secrets, {
    mtime: takenAt,
    onProgress: (done, total) => onProgress(READ_SHARE + (1 - READ_SHARE) * (total ? done / total : 1)),
  })
  const name = bundleName(sources.status, takenAt, secrets)
  const outcome = await saveBlob(new Blob([zip], { type: 'application/zip' }), name)
  return { outcome, name, bytes: zip.length }
}
