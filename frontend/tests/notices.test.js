// @vitest-environment node
// The notices generator (scripts/notices.mjs): which lockfile entries count
// as the page's, where licence texts come from, and that the page reads back
// what the generator writes.
import { test, expect, describe, beforeAll, afterAll } from 'vitest'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import {
  readLockfile,
  pageComponents,
  render,
  readWinVersions,
  debianCopyright,
  SEPARATOR,
} from '../../scripts/notices.mjs'
import { parseNotices } from '../src/notices.js'

const FRONTEND = path.resolve(import.meta.dirname, '..')

describe('readLockfile', () => {
  const lock = {
    lockfileVersion: 3,
    packages: {
      '': { name: 'panel', dependencies: { vue: '^3' } },
      'node_modules/vue': { version: '3.5.0', license: 'MIT' },
      'node_modules/vite': { version: '8.0.0', license: 'MIT', dev: true },
      'node_modules/@scope/opt': { version: '1.0.0', license: 'ISC', optional: true },
      'node_modules/both': { version: '2.0.0', license: 'MIT', devOptional: true },
      'node_modules/peer-dep': { version: '1.1.0', license: 'MIT', peer: true },
      'node_modules/a/node_modules/b': { version: '0.1.0', license: 'BSD-3-Clause' },
      'node_modules/c/node_modules/b': { version: '0.1.0', license: 'BSD-3-Clause' },
      'node_modules/d/node_modules/b': { version: '0.2.0', license: 'BSD-3-Clause' },
      'node_modules/@popperjs/core': { name: '@sxzz/popperjs-es', version: '2.11.8', license: 'MIT' },
      'node_modules/local': { resolved: 'packages/local', link: true },
      'node_modules/eslint/node_modules/x': { version: '1.0.0', dev: true },
    },
  }

  test('keeps every entry npm does not mark dev, one per name and version, sorted by name', () => {
    expect(readLockfile(lock).map((p) => [p.name, p.version, p.license, p.path])).toEqual([
      ['@scope/opt', '1.0.0', 'ISC', 'node_modules/@scope/opt'],
      ['@sxzz/popperjs-es', '2.11.8', 'MIT', 'node_modules/@popperjs/core'],
      ['b', '0.1.0', 'BSD-3-Clause', 'node_modules/a/node_modules/b'],
      ['b', '0.2.0', 'BSD-3-Clause', 'node_modules/d/node_modules/b'],
      ['both', '2.0.0', 'MIT', 'node_modules/both'],
      ['peer-dep', '1.1.0', 'MIT', 'node_modules/peer-dep'],
      ['vue', '3.5.0', 'MIT', 'node_modules/vue'],
    ])
  })

  test('a lockfile without the packages map is refused', () => {
    expect(() => readLockfile({ lockfileVersion: 1, dependencies: {} })).toThrow(/lockfile version 1/)
  })

  test('the real lockfile: the declared dependencies are in, the development tools are out', () => {
    const real = JSON.parse(fs.readFileSync(path.join(FRONTEND, 'package-lock.json'), 'utf8'))
    const manifest = JSON.parse(fs.readFileSync(path.join(FRONTEND, 'package.json'), 'utf8'))
    const names = new Set(readLockfile(real).map((p) => p.name))
    for (const name of Object.keys(manifest.dependencies)) expect(names, name).toContain(name)
    for (const name of Object.keys(manifest.devDependencies)) expect(names, name).not.toContain(name)
  })
})

describe('pageComponents', () => {
  let dir
  const pkg = (where, manifest, files = {}) => {
    fs.mkdirSync(path.join(dir, where), { recursive: true })
    fs.writeFileSync(path.join(dir, where, 'package.json'), JSON.stringify(manifest))
    for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(dir, where, name), text)
  }
  const lockWith = (packages) =>
    fs.writeFileSync(path.join(dir, 'package-lock.json'), JSON.stringify({ lockfileVersion: 3, packages }))

  beforeAll(() => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'notices-'))
  })
  afterAll(() => fs.rmSync(dir, { recursive: true, force: true }))

  test('licence files, a font of its own kind, and the MIT terms for a package without a file', () => {
    pkg('node_modules/lib', { name: 'lib', license: 'MIT' }, { LICENSE: 'Copyright (c) Lib Authors\n', NOTICE: 'n\n' })
    pkg(
      'node_modules/@fontsource/some-mono',
      { name: '@fontsource/some-mono', description: 'Self-host the Some Mono font in a neatly bundled NPM package.' },
      { LICENSE: 'SIL OPEN FONT LICENSE Version 1.1\n' },
    )
    pkg('node_modules/bare', { name: 'bare', license: 'MIT', author: { name: 'Ann Author' } })
    lockWith({
      '': {},
      'node_modules/lib': { version: '1.0.0', license: 'MIT' },
      'node_modules/@fontsource/some-mono': { version: '5.0.0', license: 'OFL-1.1' },
      'node_modules/bare': { version: '0.0.1', license: 'MIT' },
      'node_modules/tool': { version: '9.9.9', license: 'MIT', dev: true },
    })
    const got = pageComponents(dir)
    expect(got.map((c) => [c.group, c.name, c.version, c.licence])).toEqual([
      ['font', 'Some Mono (@fontsource/some-mono)', '5.0.0', 'OFL-1.1'],
      ['page', 'bare', '0.0.1', 'MIT'],
      ['page', 'lib', '1.0.0', 'MIT'],
    ])
    expect(got[0].text).toBe('SIL OPEN FONT LICENSE Version 1.1')
    expect(got[1].note).toContain('Ann Author')
    expect(got[1].text).toMatch(/^Permission is hereby granted, free of charge/)
    expect(got[2].text).toBe('Copyright (c) Lib Authors\n\nn')
    expect(got[2].source).toBe('node_modules/lib/LICENSE, node_modules/lib/NOTICE')
  })

  test('a package with no licence file and no MIT declaration stops the build', () => {
    pkg('node_modules/odd', { name: 'odd', license: 'Apache-2.0' })
    lockWith({ '': {}, 'node_modules/odd': { version: '1.0.0', license: 'Apache-2.0' } })
    expect(() => pageComponents(dir)).toThrow(/odd 1\.0\.0 \(Apache-2\.0\) carries no licence file/)
  })

  test('a package missing from node_modules stops the build', () => {
    lockWith({ '': {}, 'node_modules/gone': { version: '1.0.0', license: 'MIT' } })
    expect(() => pageComponents(dir)).toThrow(/node_modules\/gone is not installed/)
  })
})

describe('the file and the page reading it back', () => {
  const components = [
    {
      group: 'page',
      name: 'vue',
      version: '3.5.0',
      licence: 'MIT',
      source: 'node_modules/vue/LICENSE',
      text: 'MIT terms',
    },
    // A licence text holding a line of the separator's shape must stay one entry.
    { group: 'font', name: 'Fira Code', version: '5.3.0', licence: 'OFL-1.1', text: `a\n${SEPARATOR}\nb` },
    {
      group: 'library',
      name: 'gRPC',
      version: '1.51.1',
      licence: 'Apache-2.0',
      note: '静态链接',
      text: 'Apache\r\nLicense',
    },
  ]

  test.each([
    ['LF', (t) => t],
    ['CRLF', (t) => t.replaceAll('\n', '\r\n')],
  ])('%s', (_, lineEnds) => {
    const parsed = parseNotices(lineEnds(render({ program: 'windows', version: '1.0.7', components })))
    expect(parsed.version).toBe('1.0.7')
    expect(parsed.components.map((c) => [c.name, c.version, c.licence, c.group, c.note ?? null])).toEqual([
      ['vue', '3.5.0', 'MIT', '网页界面', null],
      ['Fira Code', '5.3.0', 'OFL-1.1', '内嵌字体', null],
      ['gRPC', '1.51.1', 'Apache-2.0', '程序库', '静态链接'],
    ])
    expect(parsed.components[0].source).toBe('node_modules/vue/LICENSE')
    expect(parsed.components[1].text).toBe(`a\n${'='.repeat(79)}\nb`)
    // Texts that came with CRLF line ends are written with the file's own.
    expect(parsed.components[2].text).toBe('Apache\nLicense')
  })
})

test('the prebuilt Windows tree names its library versions and compiler', () => {
  const text =
    'gRPC 1.51.1, protobuf 3.21.12, abseil 20220623.1, c-ares 1.18.1, re2 2022-06-01 (Debian 12 source packages)\n' +
    'compiler: x86_64-w64-mingw32-g++-posix (GCC) 12-posix\n' +
    'targets built: grpc++_unsecure libprotobuf (plaintext client; no TLS library)\n'
  expect(readWinVersions(text)).toEqual({
    grpc: '1.51.1',
    protobuf: '3.21.12',
    abseil: '20220623.1',
    'c-ares': '1.18.1',
    re2: '2022-06-01',
    compiler: 'x86_64-w64-mingw32-g++-posix (GCC) 12-posix',
  })
})

test("a very large Debian copyright file keeps its header, 'Files: *' and its licence texts", () => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'doc-'))
  try {
    fs.mkdirSync(path.join(root, 'big'))
    const perFile = Array.from(
      { length: 3000 },
      (_, i) => `Files: libs/f${i}.hpp\nCopyright: someone ${i}\nLicense: BSL-1.0`,
    )
    const text = [
      'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\nUpstream-Name: Big\nFiles-Excluded:\n *.o\n *.pdf',
      'Files: *\nCopyright: Big contributors\nLicense: BSL-1.0',
      ...perFile,
      'License: BSL-1.0\n Boost Software License - Version 1.0',
      'License: MIT\n Permission is hereby granted',
    ].join('\n\n')
    fs.writeFileSync(path.join(root, 'big', 'copyright'), text)
    fs.mkdirSync(path.join(root, 'small'))
    fs.writeFileSync(path.join(root, 'small', 'copyright'), 'Files: *\nLicense: Zlib\n')
    const big = debianCopyright('big', root)
    expect(big.text).toBe(
      'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\nUpstream-Name: Big\n\n' +
        'Files: *\nCopyright: Big contributors\nLicense: BSL-1.0\n\n' +
        'License: BSL-1.0\n Boost Software License - Version 1.0\n\n' +
        'License: MIT\n Permission is hereby granted',
    )
    expect(big.source).toMatch(/节选/)
    expect(debianCopyright('small', root).text).toBe('Files: *\nLicense: Zlib')
  } finally {
    fs.rmSync(root, { recursive: true, force: true })
  }
})
