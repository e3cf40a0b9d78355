import { describe, it, expect } from 'vitest'
import {
  CARRIED_KEYS,
  ENCODINGS,
  LOG_LEVELS,
  PORT_REQUIRED,
  SETTINGS_FIELDS,
  optionsFor,
  clampPort,
  copySettings,
  isChanged,
  saveProblem,
  settingsPayload,
} from '../src/rules/settings.js'
import { SETTINGS_KEYS } from '../src/store/settingsKeys.js'

const full = {
  uuid: 'dev-1',
  friendly_name: '一号机',
  enable_timesync: true,
  enable_compression: false,
  disable_offline_cache: false,
  offline_cache_limit: 1024,
  virtual_nodes: true,
  encoding: 'gbk',
  embedded_server: true,
  vnc_port: 5900,
  vnc_password: 'p"w',
  mq_address: 'mq.local',
  mq_port: '1883',
  mq_token: 'tok',
  mq_tls: false,
  loglevel: 4,
  data_logging: true,
}

describe('clampPort', () => {
  it.each([
    [0, 1],
    [-5, 1],
    [1, 1],
    [5900, 5900],
    [65535, 65535],
    [70000, 65535],
    [80.4, 80],
    ['443', 443],
    [null, null],
    [undefined, null],
    ['', null],
    ['abc', null],
  ])('%j gives %j', (input, want) => {
    expect(clampPort(input)).toBe(want)
  })
})

describe('copySettings', () => {
  it('keeps unset members unset and detaches the copy', () => {
    const src = { uuid: 'a', vnc_port: 5900 }
    const copy = copySettings(src)
    expect(copy).toEqual({ uuid: 'a', vnc_port: 5900 })
    expect('mq_token' in copy).toBe(false)
    copy.uuid = 'b'
    expect(src.uuid).toBe('a')
  })
  it('shows a port of 0 as 1, which makes the form changed', () => {
    const copy = copySettings({ ...full, vnc_port: 0 })
    expect(copy.vnc_port).toBe(1)
    expect(isChanged(copy, { ...full, vnc_port: 0 })).toBe(true)
  })
})

describe('isChanged', () => {
  it.each([
    ['fresh copy', (f) => f, false],
    ['text edited', (f) => ({ ...f, mq_address: 'other' }), true],
    ['text edited back', (f) => ({ ...f, mq_address: 'mq.local' }), false],
    ['flag toggled', (f) => ({ ...f, mq_tls: true }), true],
    ['number as text differs', (f) => ({ ...f, loglevel: '4' }), true],
    ['port emptied', (f) => ({ ...f, vnc_port: null }), true],
    [
      'member unset',
      (f) => {
        const c = { ...f }
        delete c.uuid
        return c
      },
      true,
    ],
    ['member not carried by the page', (f) => ({ ...f, mq_url: 'x' }), false],
  ])('%s', (_, edit, want) => {
    expect(isChanged(edit(copySettings(full)), full)).toBe(want)
  })
  it('null and unset differ', () => {
    expect(isChanged({ vnc_port: null }, {})).toBe(true)
    expect(isChanged({}, {})).toBe(false)
  })
})

describe('settingsPayload', () => {
  it('sends the 17 members in order with their types', () => {
    const text = settingsPayload(copySettings({ ...full, mq_url: 'tcp://x', drop_storage: true, auto_update: true }))
    expect(Object.keys(JSON.parse(text))).toEqual(SETTINGS_KEYS)
    expect(text.startsWith('{"uuid":"dev-1","friendly_name":"一号机","enable_timesync":true,')).toBe(true)
    expect(text).toContain('"offline_cache_limit":1024,')
    expect(text).toContain('"vnc_port":5900,')
    expect(text).toContain('"mq_port":"1883",')
    expect(text).toContain('"loglevel":4,')
    expect(text).not.toContain('mq_url')
  })
  it('leaves unset members out', () => {
    expect(settingsPayload({ uuid: 'a', loglevel: 2 })).toBe('{"uuid":"a","loglevel":2}')
    expect(settingsPayload({})).toBe('{}')
  })
  it('carries the members without a field from the snapshot, after the 17', () => {
    const status = { ...full, mq_url: 'tls://x:8883', drop_storage: true, auto_update: true, friendly_name: 'agent' }
    const form = { ...copySettings(full), friendly_name: 'edited' }
    const out = JSON.parse(settingsPayload(form, status))
    expect(Object.keys(out)).toEqual([...SETTINGS_KEYS, ...CARRIED_KEYS])
    expect(out).toMatchObject({
      friendly_name: 'edited',
      mq_url: 'tls://x:8883',
      drop_storage: true,
      auto_update: true,
    })
    // false and empty text are values too, not "unset".
    const off = JSON.parse(settingsPayload(form, { mq_url: '', drop_storage: false, auto_update: false }))
    expect(off).toMatchObject({ mq_url: '', drop_storage: false, auto_update: false })
    // Unknown to the page (no snapshot yet): left out, like any unset member.
    expect(Object.keys(JSON.parse(settingsPayload(form)))).toEqual(SETTINGS_KEYS)
  })
  it('writes numbers as numbers, flags as booleans and texts as text', () => {
    const out = JSON.parse(settingsPayload({ vnc_port: '5901', loglevel: '3', mq_tls: 'true', mq_port: 1883 }))
    expect(out).toEqual({ vnc_port: 5901, mq_tls: true, mq_port: '1883', loglevel: 3 })
  })
  it('keeps quotes, Chinese text, emoji and long text intact', () => {
    const odd = { friendly_name: '设备 "A" \\ 😀', mq_token: 't'.repeat(20000), mq_address: '<script>' }
    expect(JSON.parse(settingsPayload(odd))).toEqual(odd)
  })
})

describe('saveProblem', () => {
  it.each([
    ['a port', { ...full }, null],
    ['an emptied port', { ...full, vnc_port: null }, PORT_REQUIRED],
    ['an empty text port', { ...full, vnc_port: '' }, PORT_REQUIRED],
    ['no port known (left out)', { uuid: 'a' }, null],
  ])('%s', (_, form, want) => {
    expect(saveProblem(form)).toBe(want)
  })
})

describe('the field table', () => {
  it('gives every configuration member a field once, except the two carried unseen', () => {
    const edited = SETTINGS_FIELDS.flatMap((f) => (f.portKey ? [f.key, f.portKey] : [f.key]))
    expect(new Set(edited).size).toBe(edited.length)
    expect(SETTINGS_KEYS.filter((k) => !edited.includes(k))).toEqual(['offline_cache_limit', 'virtual_nodes'])
    expect(edited.every((k) => SETTINGS_KEYS.includes(k))).toBe(true)
  })

  it('names a known kind for every field, with what that kind needs', () => {
    for (const f of SETTINGS_FIELDS) {
      expect(['text', 'secret', 'server', 'flag', 'choice', 'port']).toContain(f.kind)
      if (f.kind === 'choice') expect(f.options.length).toBeGreaterThan(0)
      if (f.kind === 'port') expect([f.rules.min, f.rules.max]).toEqual([1, 65535])
      if (f.hint) expect(f.hint.every((line) => typeof line === 'string' && line !== '')).toBe(true)
    }
  })
})

describe('optionsFor', () => {
  it.each([
    ['a listed value', ENCODINGS, 'gbk', ENCODINGS],
    ['no value', ENCODINGS, undefined, ENCODINGS],
    ['an empty value', ENCODINGS, '', ENCODINGS],
    ['a value outside the list, shown raw', ENCODINGS, 'latin1', [...ENCODINGS, { label: 'latin1', value: 'latin1' }]],
    ['a level outside the list', LOG_LEVELS, 9, [...LOG_LEVELS, { label: '9', value: 9 }]],
    ['a level given as text is not the number', LOG_LEVELS, '4', [...LOG_LEVELS, { label: '4', value: '4' }]],
  ])('%s', (_, options, value, want) => {
    expect(optionsFor(options, value)).toEqual(want)
  })
})
