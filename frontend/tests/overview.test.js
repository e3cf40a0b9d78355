import { describe, test, expect } from 'vitest'
import { overviewCards, TOKEN_MASK } from '../src/rules/overview.js'

const rowOf = (status, label) => {
  for (const card of overviewCards(status)) {
    const r = card.rows.find((x) => x.label === label)
    if (r) return [r.text, r.grey]
  }
  throw new Error(`no row ${label}`)
}

test('cards and labels in order', () => {
  expect(overviewCards({}).map((c) => [c.title, c.rows.map((r) => r.label)])).toEqual([
    [
      '客户端信息',
      [
        '设备名称：',
        '设备UUID：',
        '设备Token：',
        '服务器地址：',
        '启用加密：',
        '数据压缩：',
        '离线缓存：',
        '主机名称：',
        'IP地址列表：',
      ],
    ],
    ['Orvane程序信息', ['软件版本：', '运行系统：', '硬件架构：', '编译器版本：', '编译时间：', '启动时间：']],
    ['系统信息', ['CPU型号：', 'CPU负载：', '内存状态：', '磁盘占用（合计）：']],
    ['运行时信息', ['下发信息队列数：', '离线缓存数据：']],
  ])
})

test('with nothing received every row shows its placeholder in grey', () => {
  for (const card of overviewCards({})) {
    const placeholder = card.title === '系统信息' ? '未知' : '未连接'
    for (const r of card.rows) expect([r.label, r.text, r.grey]).toEqual([r.label, placeholder, true])
  }
})

describe('客户端信息', () => {
  test.each([
    ['设备名称：', {}, ['未连接', true]],
    ['设备名称：', { friendly_name: '' }, ['(未设置)', false]],
    ['设备名称：', { friendly_name: '一号机' }, ['一号机', false]],
    ['设备UUID：', { uuid: '' }, ['未连接', false]],
    ['设备UUID：', { uuid: 'u-1' }, ['u-1', false]],
    ['设备Token：', { mq_token: '' }, ['未连接', false]],
    ['设备Token：', { mq_token: 'secret-token' }, [TOKEN_MASK, false]],
    ['服务器地址：', { mq_address: 'mq' }, ['未连接', false]],
    ['服务器地址：', { mq_port: 1883 }, ['未连接', true]],
    ['服务器地址：', { mq_address: 'mq', mq_port: 1883 }, ['mq:1883', false]],
    ['启用加密：', { mq_url: 'tls://server:8883' }, ['是', false]],
    ['启用加密：', { mq_url: 'tcp://server:1883' }, ['否', false]],
    ['启用加密：', { mq_url: '' }, ['否', false]],
    ['数据压缩：', { enable_compression: true }, ['已启用', false]],
    ['数据压缩：', { enable_compression: false }, ['未启用', false]],
    ['离线缓存：', { disable_offline_cache: true, offline_cache_limit: 5 }, ['已禁用', false]],
    ['离线缓存：', { disable_offline_cache: false, offline_cache_limit: 10000 }, ['已启用，最多缓存 10000 条', false]],
    ['主机名称：', { hostname: '' }, ['未连接', false]],
    ['主机名称：', { hostname: 'h1' }, ['h1', false]],
    ['IP地址列表：', { ip_addresses: [] }, ['', false]],
    ['IP地址列表：', { ip_addresses: null }, ['未连接', false]],
    ['IP地址列表：', { ip_addresses: ['10.0.0.2', '192.168.1.3'] }, ['10.0.0.2, 192.168.1.3', false]],
  ])('%s %j', (label, status, shown) => {
    expect(rowOf(status, label)).toEqual(shown)
  })

  test('the token never appears and the mask does not tell its length', () => {
    const long = overviewCards({ mq_token: 'a-very-long-secret-token-value' })
    expect(JSON.stringify(long)).not.toContain('a-very-long')
    expect(rowOf({ mq_token: 'ab' }, '设备Token：')).toEqual(rowOf({ mq_token: 'a-very-long' }, '设备Token：'))
  })
})

describe('Orvane程序信息', () => {
  test.each([
    ['软件版本：', { version: '' }, ['未连接', false]],
    ['软件版本：', { version: '2.1.0' }, ['2.1.0', false]],
    ['运行系统：', { goos: 'windows' }, ['Windows', false]],
    ['运行系统：', { goos: 'linux' }, ['Linux', false]],
    ['运行系统：', { goos: 'darwin' }, ['macOS', false]],
    ['运行系统：', { goos: 'freebsd' }, ['未连接', true]],
    ['运行系统：', { goos: 'constructor' }, ['未连接', true]],
    ['硬件架构：', { goarch: '386' }, ['32位x86架构', false]],
    ['硬件架构：', { goarch: 'amd64' }, ['64位x86架构', false]],
    ['硬件架构：', { goarch: 'arm' }, ['32位ARM架构', false]],
    ['硬件架构：', { goarch: 'arm64' }, ['64位ARM架构', false]],
    ['硬件架构：', { goarch: 'mips' }, ['32位MIPS架构', false]],
    ['硬件架构：', { goarch: 'mipsle' }, ['32位MIPS Little-Endian架构', false]],
    ['硬件架构：', { goarch: 'mips64' }, ['64位MIPS架构', false]],
    ['硬件架构：', { goarch: 'mips64le' }, ['64位MIPS Little-Endian架构', false]],
    ['硬件架构：', { goarch: 'riscv64' }, ['riscv64', false]],
    ['硬件架构：', { goarch: 'toString' }, ['toString', false]],
    ['硬件架构：', { goarch: '' }, ['未连接', false]],
    ['编译器版本：', { goversion: 'go1.20.4' }, ['Go 1.20.4', false]],
    ['编译器版本：', { goversion: '' }, ['未连接', true]],
    ['编译时间：', { build_date: '2024-03-05 07:08:09' }, ['2024-03-05 07:08:09', false]],
    ['编译时间：', { build_date: '' }, ['未连接', false]],
    ['启动时间：', { start_time: 'garbage' }, ['Invalid Date', false]],
    ['启动时间：', { start_time: '2024/03/05 07:08:09' }, ['2024-03-05 07:08:09', false]],
  ])('%s %j', (label, status, shown) => {
    expect(rowOf(status, label)).toEqual(shown)
  })
})

describe('系统信息', () => {
  test.each([
    ['CPU型号：', { cpu_model: '' }, ['未知', false]],
    ['CPU型号：', { cpu_model: 'Xeon' }, ['Xeon', false]],
    ['CPU负载：', { avg_load1: 0.52, avg_load5: 0.4, avg_load15: 0.333 }, ['0.52, 0.40, 0.33', false]],
    ['CPU负载：', { avg_load1: 0.52, avg_load5: 0.4 }, ['未知', false]],
    ['CPU负载：', { avg_load5: 0.4, avg_load15: 0.3 }, ['未知', true]],
    [
      '内存状态：',
      { used_memory: 999999, total_memory: 16000000, used_memory_percent: 6.25 },
      ['已使用 1.00 MB，共 16.00 MB (6.25%)', false],
    ],
    ['内存状态：', { total_memory: 16000000, used_memory_percent: 6.25 }, ['未知', false]],
    ['磁盘占用（合计）：', { used_disk: 0, total_disk: 0 }, ['已使用 0 B ，共 0 B (0.00%)', false]],
    ['磁盘占用（合计）：', { used_disk: 250e9, total_disk: 1e12 }, ['已使用 250.00 GB ，共 1.00 TB (25.00%)', false]],
    ['磁盘占用（合计）：', { used_disk: 5, total_disk: 0 }, ['已使用 5 B ，共 0 B (0.00%)', false]],
    ['磁盘占用（合计）：', { used_disk: 5 }, ['未知', true]],
  ])('%s %j', (label, status, shown) => {
    expect(rowOf(status, label)).toEqual(shown)
  })
})

describe('运行时信息', () => {
  test.each([
    ['下发信息队列数：', { cmd_queue_length: 0 }, ['0 条数据待处理', false]],
    ['下发信息队列数：', { cmd_queue_length: 12 }, ['12 条数据待处理', false]],
    ['离线缓存数据：', { offline_queue_length: 0 }, ['0 条数据待上传', false]],
    ['离线缓存数据：', { offline_queue_length: 7 }, ['7 条数据待上传', false]],
  ])('%s %j', (label, status, shown) => {
    expect(rowOf(status, label)).toEqual(shown)
  })
})
