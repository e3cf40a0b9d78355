// The agent the panel looks at, as the bridge reports it: the status record
// merged from snapshots, the settings view of it, the indicators, the
// workstation configuration, and the marks that tell whether what the store
// holds is the current agent's (the editing pages save only what is).
import { computed, reactive } from 'vue'
import { defineStore } from 'pinia'
import { mergeInto, parseObject } from './envelope.js'
import { SETTINGS_KEYS } from './settingsKeys.js'
import { agentIdentity, carriesWholeConfig, otherAgent } from './statusRecord.js'
import { createTrendFeed } from '../trends/trendFeed.js'

const emptyVNodeConfig = () => ({ enabled: false, nodes: [] })

export const useAgentStore = defineStore('agent', () => {
  // Read by the views only through the getters below.
  const agent = reactive({
    // Every key unset: a key is absent until a snapshot brings it.
    status: {},
    vnode_config: emptyVNodeConfig(),
    // The "vnode_config" text behind `vnode_config`, to skip unchanged repeats.
    vnode_config_text: null,
    // Snapshots taken in, and successful "connect" replies (the panel now
    // looks at another agent).
    snapshots: 0,
    agent_switches: 0,
    // Bumped whenever the panel may be looking at another agent than before:
    // a successful "connect", or a snapshot from another host or agent run.
    // The status record starts empty again at each bump, so nothing of the
    // previous agent is ever taken for the new one's.
    agent_epoch: 0,
    // Whether a snapshot of this epoch carried the whole configuration
    // section (since the record last started empty).
    config_complete: false,
    // Whether `vnode_config` is this epoch's agent's (one has arrived since
    // the last bump) and the bridge has stayed open since.
    vnode_config_fresh: false,
  })
  // Who the agent of this epoch is, as far as snapshots told (hostname,
  // start time). Kept over a closed bridge, so that an agent found changed
  // after a reconnection still counts as another one.
  let knownIdentity = {}
  // The overview's trends: every snapshot as it came (a section it lacks is
  // a gap), started again whenever the panel may be looking at another agent.
  const trends = createTrendFeed()

  // --- getters: the views read the agent through these ---
  const status = computed(() => agent.status)
  const app_version = computed(() => agent.status.app_version)
  const rpc_connected = computed(() => agent.status.connected)
  const orvane_indicator = computed(() => (agent.status.connected === true ? 'positive' : 'negative'))
  const mqtt_indicator = computed(() => (agent.status.mq_connected === true ? 'positive' : 'negative'))
  const vnode_config = computed(() => agent.vnode_config)
  // All 17 keys in order; an unset one holds undefined.
  const settings = computed(() => {
    const out = {}
    for (const key of SETTINGS_KEYS) out[key] = agent.status[key]
    return out
  })
  const log_level = computed(() => agent.status.loglevel)
  const snapshots = computed(() => agent.snapshots)
  const agent_switches = computed(() => agent.agent_switches)
  const agent_epoch = computed(() => agent.agent_epoch)
  // "Loaded from the current agent" marks: the settings view holds this
  // epoch's whole configuration; the workstation configuration is this
  // epoch's and the bridge stayed open since it came.
  const config_complete = computed(() => agent.config_complete)
  const vnode_config_fresh = computed(() => agent.vnode_config_fresh)
  // The trend history (not reactive itself: `trend_version` moves with every
  // sample and clear), and the newest snapshot as it came and when.
  const trend_history = computed(() => trends.history)
  const trend_version = computed(() => trends.version.value)
  const latest_snapshot = computed(() => trends.latest.value?.snapshot ?? null)
  const latest_snapshot_at = computed(() => trends.latest.value?.at ?? null)

  function markVNodeConfigStale() {
    agent.vnode_config_fresh = false
    agent.vnode_config_text = null
  }

  // From here on the panel may be looking at another agent.
  function newAgentEpoch() {
    agent.agent_epoch++
    agent.status = {}
    agent.config_complete = false
    knownIdentity = {}
    markVNodeConfigStale()
    trends.clear()
  }

  // --- actions: what the bridge store hands over ---

  // A "stats" snapshot (a parsed object): merged into the status record.
  function takeSnapshot(snapshot) {
    if (otherAgent(knownIdentity, snapshot)) newAgentEpoch()
    trends.take(snapshot)
    knownIdentity = { ...knownIdentity, ...agentIdentity(snapshot) }
    mergeInto(agent.status, snapshot)
    if (carriesWholeConfig(snapshot)) agent.config_complete = true
    agent.snapshots++
  }

  // The poller's "vnode_config" text: the configuration (an object), or
  // "null" when the agent has none. It repeats twice a second: an unchanged
  // text keeps the record as it is. Anything else changes nothing.
  function takeVNodeConfig(data) {
    if (data === '' || data === agent.vnode_config_text) return
    if (data === 'null') {
      // No configuration: for an agent just switched to, an empty one;
      // otherwise the last one stays.
      if (!agent.vnode_config_fresh) replaceVNodeConfig(data, emptyVNodeConfig())
      return
    }
    const cfg = parseObject(data)
    if (cfg)
      replaceVNodeConfig(data, { enabled: cfg.enabled === true, nodes: Array.isArray(cfg.nodes) ? cfg.nodes : null })
  }

  function replaceVNodeConfig(text, cfg) {
    agent.vnode_config_text = text
    agent.vnode_config = cfg
    agent.vnode_config_fresh = true
  }

  // A successful "connect": the panel now looks at another agent.
  function agentSwitched() {
    agent.agent_switches++
    newAgentEpoch()
  }

  // The bridge closed: nothing of the status record is known any longer.
  // The workstation list is kept, but until the next one arrives it is not
  // known to still be the agent's.
  function bridgeClosed() {
    agent.status = {}
    agent.config_complete = false
    markVNodeConfigStale()
  }

  return {
    status,
    app_version,
    rpc_connected,
    orvane_indicator,
    mqtt_indicator,
    vnode_config,
    settings,
    log_level,
    snapshots,
    agent_switches,
    agent_epoch,
    config_complete,
    vnode_config_fresh,
    trend_history,
    trend_version,
    latest_snapshot,
    latest_snapshot_at,
    takeSnapshot,
    takeVNodeConfig,
    agentSwitched,
    bridgeClosed,
  }
})
