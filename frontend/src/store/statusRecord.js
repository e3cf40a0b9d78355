// Rules for what a snapshot tells about the agent behind it.
import { CONFIG_KEYS } from './settingsKeys.js'

// The build-and-host members that tell one agent run from another.
const IDENTITY_KEYS = Object.freeze(['hostname', 'start_time'])

// The identity members a snapshot carries (none when its info section is absent).
export function agentIdentity(snapshot) {
  const out = {}
  for (const key of IDENTITY_KEYS) if (snapshot?.[key] !== undefined) out[key] = snapshot[key]
  return out
}

// Whether two records come from different agents as far as their
// build-and-host section tells (a restart or another machine). A member
// that either record lacks tells nothing.
export function otherAgent(a, b) {
  return IDENTITY_KEYS.some((key) => a?.[key] !== undefined && b?.[key] !== undefined && a[key] !== b[key])
}

// Whether the snapshot carried the agent's configuration section whole: the
// page's 17 members and the three it carries unseen. A section that could
// not be fetched is absent altogether.
export function carriesWholeConfig(snapshot) {
  return CONFIG_KEYS.every((key) => Object.hasOwn(snapshot, key))
}
