// The agent store keeps the trend history: every snapshot as it came, and a
// new history whenever the panel may be looking at another agent.
import { describe, test, expect, beforeEach } from 'vitest'
import { setActivePinia, createPinia } from 'pinia'
import { useAgentStore } from '../src/store/agent.js'

let agent
beforeEach(() => {
  setActivePinia(createPinia())
  agent = useAgentStore()
})

const SNAPSHOT = { connected: true, hostname: 'edge-01', avg_load1: 0.5, mq_connected: true }

describe('trends in the agent store', () => {
  test('each snapshot is a sample, as it came: a missing section stays missing', () => {
    agent.takeSnapshot(SNAPSHOT)
    agent.takeSnapshot({ connected: false })
    expect(agent.trend_history.size).toBe(2)
    expect(agent.trend_version).toBe(2)
    expect(agent.latest_snapshot).toEqual({ connected: false })
    // The status record keeps the load; the history has a gap for it.
    expect(agent.status.avg_load1).toBe(0.5)
    const loads = []
    agent.trend_history.forEach((t, valueOf) => loads.push(valueOf(0)))
    expect(loads).toEqual([0.5, NaN])
  })

  test.each([
    ['a successful switch', (a) => a.agentSwitched(), 0],
    ['a snapshot from another host', (a) => a.takeSnapshot({ ...SNAPSHOT, hostname: 'edge-02' }), 1],
  ])('%s starts a new history', (_, act, left) => {
    agent.takeSnapshot(SNAPSHOT)
    agent.takeSnapshot(SNAPSHOT)
    const since = agent.trend_history.since
    act(agent)
    expect(agent.trend_history.size).toBe(left)
    expect(agent.trend_history.since).toBeGreaterThanOrEqual(since)
  })
})
