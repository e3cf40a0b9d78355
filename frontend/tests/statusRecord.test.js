import { describe, it, expect } from 'vitest'
import { agentIdentity, carriesWholeConfig, otherAgent } from '../src/store/statusRecord.js'
import { CARRIED_KEYS, CONFIG_KEYS, SETTINGS_KEYS } from '../src/store/settingsKeys.js'

const wholeConfig = Object.fromEntries(CONFIG_KEYS.map((k) => [k, k.length % 2 === 0 ? '' : false]))
const without = (obj, key) => Object.fromEntries(Object.entries(obj).filter(([k]) => k !== key))

describe('otherAgent', () => {
  const a = { hostname: 'box-a', start_time: '2024-03-06 10:11:12' }
  it.each([
    ['same host and run', a, { ...a }, false],
    ['another host', a, { ...a, hostname: 'box-b' }, true],
    ['a restart', a, { ...a, start_time: '2024-03-07 00:00:00' }, true],
    ['section not yet known', {}, a, false],
    ['section no longer fetched', a, {}, false],
  ])('%s', (_, x, y, want) => {
    expect(otherAgent(x, y)).toBe(want)
  })
})

describe('agentIdentity', () => {
  it('keeps the identity members a snapshot carries, nothing else', () => {
    expect(agentIdentity({ hostname: 'h', start_time: 't', uuid: 'u' })).toEqual({ hostname: 'h', start_time: 't' })
    expect(agentIdentity({ connected: true })).toEqual({})
  })
})

describe('carriesWholeConfig', () => {
  it('has the 17 page members and the three carried ones', () => {
    expect(CONFIG_KEYS).toEqual([...SETTINGS_KEYS, ...CARRIED_KEYS])
    expect(CONFIG_KEYS).toHaveLength(20)
  })
  it.each([
    ['the whole section, empty texts and false included', { connected: true, ...wholeConfig }, true],
    ['the section without the token', without(wholeConfig, 'mq_token'), false],
    ['the section without a carried member', without(wholeConfig, 'auto_update'), false],
    ['only the page members', Object.fromEntries(SETTINGS_KEYS.map((k) => [k, ''])), false],
    ['no section (GetConfig failed)', { connected: true, hostname: 'h', cpu_model: 'x' }, false],
    ['a null member is still carried', { ...wholeConfig, mq_url: null }, true],
  ])('%s', (_, snapshot, want) => {
    expect(carriesWholeConfig(snapshot)).toBe(want)
  })
})
