// The trend history as the agent's store holds it: the history itself is a
// plain object (typed arrays, never made reactive: it changes twice a
// second), and `version` is the one reactive value, bumped with every
// sample and every clear, that the charts watch.
import { markRaw, ref, shallowRef } from 'vue'
import { createTrendHistory } from '../rules/trendHistory.js'

export function createTrendFeed(now = Date.now) {
  const history = markRaw(createTrendHistory(now()))
  const version = ref(0)
  // The newest snapshot as it came and when: { snapshot, at }, or null.
  const latest = shallowRef(null)
  return {
    history,
    version,
    latest,
    // One parsed stats snapshot, as it came (before it is merged into the
    // status record, so a missing section stays missing).
    take(snapshot) {
      const at = now()
      history.take(snapshot, at)
      latest.value = { snapshot, at }
      version.value++
    },
    // The panel may be looking at another agent from now on.
    clear() {
      history.clear(now())
      latest.value = null
      version.value++
    },
  }
}
