// The memory of the page under test, for the benchmarks: the resident size
// of Chromium's renderer processes started by this process (read from /proc)
// and the page's JavaScript heap as the DevTools protocol reports it.
import fs from 'node:fs'

const MiB = 1024 * 1024

function readProc(pid, file) {
  try {
    return fs.readFileSync(`/proc/${pid}/${file}`, 'utf8')
  } catch {
    return ''
  }
}

// Every process below `root`, from each process's parent in /proc/<pid>/stat.
function descendants(root) {
  const children = new Map()
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue
    const stat = readProc(name, 'stat')
    // The command name (in parentheses) may hold spaces: the parent follows it.
    const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1])
    if (!children.has(ppid)) children.set(ppid, [])
    children.get(ppid).push(Number(name))
  }
  const out = []
  const todo = [root]
  while (todo.length) {
    for (const child of children.get(todo.pop()) ?? []) {
      out.push(child)
      todo.push(child)
    }
  }
  return out
}

const rssBytes = (pid) => {
  const m = /VmRSS:\s+(\d+) kB/.exec(readProc(pid, 'status'))
  return m ? Number(m[1]) * 1024 : 0
}

// Resident bytes of the largest renderer this process started (the page's:
// the others are spare or hold nothing).
export function rendererRss() {
  let max = 0
  for (const pid of descendants(process.pid)) {
    if (!readProc(pid, 'cmdline').includes('--type=renderer')) continue
    max = Math.max(max, rssBytes(pid))
  }
  return max
}

// A sampler of the renderer's resident size: peak() since start, now().
export function startRssSampler(everyMs = 500) {
  let peak = rendererRss()
  const timer = setInterval(() => {
    peak = Math.max(peak, rendererRss())
  }, everyMs)
  return {
    peak: () => peak,
    now: () => rendererRss(),
    stop: () => clearInterval(timer),
  }
}

// The page's JavaScript heap in use and reserved, after a full collection
// when `collect` is set.
export async function jsHeap(page, { collect = false } = {}) {
  const cdp = await page.context().newCDPSession(page)
  try {
    if (collect) await cdp.send('HeapProfiler.collectGarbage')
    await cdp.send('Performance.enable')
    const { metrics } = await cdp.send('Performance.getMetrics')
    const get = (name) => metrics.find((m) => m.name === name)?.value ?? 0
    return { used: get('JSHeapUsedSize'), total: get('JSHeapTotalSize') }
  } finally {
    await cdp.detach().catch(() => {})
  }
}

export const mib = (bytes) => `${(bytes / MiB).toFixed(0)} MiB`
