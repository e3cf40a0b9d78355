// The overview's trend history: what the stats snapshots said over the
// session, kept in the page only. The newest 30 minutes keep every sample;
// older ones are folded into buckets (10 s at first), and when the buckets
// run out, neighbouring buckets are merged and the bucket doubles. Memory is
// fixed by the two capacities, however long the session runs.
//
// A value a snapshot lacks (its section could not be fetched) is NaN: a gap
// in the line, never a zero. Times are milliseconds since the epoch.

export const FINE_SPAN_MS = 30 * 60 * 1000
export const FINE_CAPACITY = 8192 // 30 minutes at two snapshots a second is 3600
export const BUCKET_MS = 10 * 1000
export const BUCKET_CAPACITY = 8192
// A snapshot is due every 500 ms: silence longer than this breaks the line.
export const GAP_MS = 3000

const numberOf = (v) => {
  if (typeof v === 'number') return Number.isFinite(v) ? v : NaN
  if (typeof v === 'string' && v.trim() !== '') {
    const n = Number(v)
    return Number.isFinite(n) ? n : NaN
  }
  return NaN
}

function diskShare(s) {
  const used = numberOf(s.used_disk)
  const total = numberOf(s.total_disk)
  if (Number.isNaN(used) || Number.isNaN(total)) return NaN
  const share = (used / total) * 100
  return Number.isFinite(share) ? share : 0 // 0 of 0 reads as 0, as on the overview
}

function mqttState(s) {
  if (s.mq_connected === true) return 1
  if (s.mq_connected === false) return 0
  return NaN
}

// The series, in column order. `fold`: how samples merge into a bucket: the
// mean, or for the link its lowest value (a bucket with a drop shows down).
export const SERIES = Object.freeze([
  { key: 'load1', column: 'CPU负载(1分钟)', fold: 'mean', read: (s) => numberOf(s.avg_load1) },
  { key: 'load5', column: 'CPU负载(5分钟)', fold: 'mean', read: (s) => numberOf(s.avg_load5) },
  { key: 'load15', column: 'CPU负载(15分钟)', fold: 'mean', read: (s) => numberOf(s.avg_load15) },
  { key: 'memory', column: '内存占用(%)', fold: 'mean', read: (s) => numberOf(s.used_memory_percent) },
  { key: 'disk', column: '磁盘占用(%)', fold: 'mean', read: diskShare },
  { key: 'cmdQueue', column: '下发信息队列数(条)', fold: 'mean', read: (s) => numberOf(s.cmd_queue_length) },
  { key: 'offlineQueue', column: '离线缓存数据(条)', fold: 'mean', read: (s) => numberOf(s.offline_queue_length) },
  { key: 'mqtt', column: 'MQTT连接(1=已连接,0=未连接)', fold: 'min', read: mqttState },
])

export const SERIES_KEYS = Object.freeze(SERIES.map((s) => s.key))

// One sample's values, in series order.
export function sampleOf(snapshot) {
  const s = snapshot !== null && typeof snapshot === 'object' ? snapshot : {}
  return SERIES.map((series) => series.read(s))
}

// Samples in arrival order, the oldest overwritten when full.
class Ring {
  constructor(capacity, width) {
    this.capacity = capacity
    this.t = new Float64Array(capacity)
    this.v = Array.from({ length: width }, () => new Float64Array(capacity))
    this.start = 0
    this.size = 0
  }
  at(i) {
    return (this.start + i) % this.capacity
  }
  push(t, values) {
    const slot = this.at(this.size)
    this.t[slot] = t
    for (let k = 0; k < values.length; k++) this.v[k][slot] = values[k]
    if (this.size < this.capacity) this.size++
    else this.start = (this.start + 1) % this.capacity
  }
  shift() {
    this.start = (this.start + 1) % this.capacity
    this.size--
  }
  clear() {
    this.start = 0
    this.size = 0
  }
}

// Buckets of `step` ms: for each series an accumulator (sum or minimum) and
// a count of the samples that had a value.
class Buckets {
  constructor(capacity, width, step) {
    this.capacity = capacity
    this.firstStep = step
    this.step = step
    this.t = new Float64Array(capacity) // bucket start
    this.acc = Array.from({ length: width }, () => new Float64Array(capacity))
    this.n = Array.from({ length: width }, () => new Uint32Array(capacity))
    this.size = 0
  }
  clear() {
    this.size = 0
    this.step = this.firstStep
  }
  add(t, values) {
    const start = Math.floor(t / this.step) * this.step
    let b = this.size - 1
    if (b < 0 || this.t[b] !== start) {
      if (this.size === this.capacity) {
        this.widen()
        return this.add(t, values)
      }
      b = this.size++
      this.t[b] = start
      for (let k = 0; k < values.length; k++) {
        this.acc[k][b] = 0
        this.n[k][b] = 0
      }
    }
    for (let k = 0; k < values.length; k++) this.fold(k, b, values[k], 1)
  }
  fold(k, b, value, count) {
    if (Number.isNaN(value) || count === 0) return
    const n = this.n[k][b]
    if (SERIES[k].fold === 'min') this.acc[k][b] = n === 0 ? value : Math.min(this.acc[k][b], value)
    else this.acc[k][b] += value
    this.n[k][b] = n + count
  }
  value(k, b) {
    const n = this.n[k][b]
    if (n === 0) return NaN
    return SERIES[k].fold === 'min' ? this.acc[k][b] : this.acc[k][b] / n
  }
  // Doubles the bucket and merges neighbours into it, in place.
  widen() {
    this.step *= 2
    let w = 0
    for (let b = 0; b < this.size; b++) {
      const start = Math.floor(this.t[b] / this.step) * this.step
      if (w > 0 && this.t[w - 1] === start) {
        for (let k = 0; k < this.acc.length; k++) this.fold(k, w - 1, this.acc[k][b], this.n[k][b])
      } else {
        this.t[w] = start
        for (let k = 0; k < this.acc.length; k++) {
          this.acc[k][w] = this.acc[k][b]
          this.n[k][w] = this.n[k][b]
        }
        w++
      }
    }
    this.size = w
  }
}

export function createTrendHistory(
  now = Date.now(),
  { fineCapacity = FINE_CAPACITY, bucketCapacity = BUCKET_CAPACITY } = {},
) {
  const width = SERIES.length
  const fine = new Ring(fineCapacity, width)
  const buckets = new Buckets(bucketCapacity, width, BUCKET_MS)
  let since = now
  let last = -Infinity

  // Samples older than the fine span (or pushed out by a full ring) go into
  // the buckets.
  function foldOld(now) {
    const values = new Array(width)
    while (fine.size > 0 && (fine.t[fine.at(0)] < now - FINE_SPAN_MS || fine.size === fine.capacity)) {
      const slot = fine.at(0)
      for (let k = 0; k < width; k++) values[k] = fine.v[k][slot]
      buckets.add(fine.t[slot], values)
      fine.shift()
    }
  }

  const history = {
    // When this history began: the session's start or the last switch.
    get since() {
      return since
    },
    get newest() {
      return last === -Infinity ? null : last
    },
    // Stored points: raw samples plus buckets.
    get size() {
      return fine.size + buckets.size
    },
    get bucketMs() {
      return buckets.step
    },
    // The memory the history holds, fixed at creation.
    get bytes() {
      const arrays = [fine.t, ...fine.v, buckets.t, ...buckets.acc, ...buckets.n]
      return arrays.reduce((sum, a) => sum + a.byteLength, 0)
    },

    // One stats snapshot taken in at `now`.
    take(snapshot, now = Date.now()) {
      // A clock set back would put samples out of order: start again.
      if (now < last) history.clear(now)
      last = now
      foldOld(now)
      fine.push(now, sampleOf(snapshot))
    },

    // Forgets everything: another agent from `now` on.
    clear(now = Date.now()) {
      fine.clear()
      buckets.clear()
      since = now
      last = -Infinity
    },

    // Every stored point from `from` on, oldest first: calls
    // visit(t, valueOf(k), step) with step 0 for a raw sample and the
    // bucket's length for a bucket (t is its start).
    forEach(visit, from = -Infinity) {
      for (let b = 0; b < buckets.size; b++) {
        if (buckets.t[b] + buckets.step <= from) continue
        visit(buckets.t[b], (k) => buckets.value(k, b), buckets.step)
      }
      for (let i = 0; i < fine.size; i++) {
        const slot = fine.at(i)
        if (fine.t[slot] < from) continue
        visit(fine.t[slot], (k) => fine.v[k][slot], 0)
      }
    },
  }
  return history
}
