#!/usr/bin/env node
// Builds the third-party notices that ship with the panel: every package of
// the page bundle (read from frontend/package-lock.json, licence texts from
// frontend/node_modules), the web font, and the C++ libraries a program is
// built with (licence texts from Debian's /usr/share/doc/<package>/copyright;
// for Windows, versions from the prebuilt gRPC tree's VERSIONS file), plus the
// WebView2 SDK headers' licence for the Windows program.
//
//   node scripts/notices.mjs --program page|linux|windows --out FILE
//        [--version 1.0.7] [--frontend DIR] [--win-deps DIR] [--triplet T]
//        [--webview2 NOTICE.md] [--crlf]
//
// "page" is what frontend/dist holds (the page's own packages); "linux" and
// "windows" are a program's whole list (the .deb's copyright file, the file
// beside the Windows program and the one its page shows). The page reads the
// file back with frontend/src/notices.js: keep the two formats in step.
import fs from 'node:fs'
import path from 'node:path'
import { execFileSync } from 'node:child_process'
import { fileURLToPath } from 'node:url'

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..')
export const SEPARATOR = '='.repeat(80)
export const TEXT_RULE = '-'.repeat(80)
export const GROUPS = {
  page: '网页界面',
  font: '内嵌字体',
  library: '程序库',
  runtime: '编译器运行库',
  sdk: '接口头文件',
}
const PROGRAMS = {
  page: '网页界面 (frontend/dist)',
  linux: 'Linux 程序 (.deb)',
  windows: 'Windows 程序',
}

// The packages that end up in the page: every lockfile entry that npm does
// not mark as development-only (dev), one per name and version, by name.
export function readLockfile(lock) {
  if (lock.lockfileVersion < 2 || typeof lock.packages !== 'object') {
    throw new Error(`package-lock.json: lockfile version ${lock.lockfileVersion} has no "packages" map`)
  }
  const seen = new Map()
  for (const [where, entry] of Object.entries(lock.packages)) {
    if (where === '' || entry.dev || entry.link || entry.extraneous) continue
    const name = entry.name ?? where.slice(where.lastIndexOf('node_modules/') + 'node_modules/'.length)
    const key = `${name}@${entry.version}`
    if (!seen.has(key))
      seen.set(key, {
        name,
        version: entry.version,
        license: entry.license ?? null,
        path: where,
      })
  }
  return [...seen.values()].sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0))
}

const LICENCE_FILE = /^(licen[cs]e|copying|notice)([.-].*)?$/i
// Used only for a package that declares MIT and carries no licence file.
const MIT_TEXT = `Permission is hereby granted, free of charge, to any person obtaining a copy
of this software and associated documentation files (the "Software"), to deal
in the Software without restriction, including without limitation the rights
to use, copy, modify, merge, publish, distribute, sublicense, and/or sell
copies of the Software, and to permit persons to whom the Software is
furnished to do so, subject to the following conditions:

The above copyright notice and this permission notice shall be included in
all copies or substantial portions of the Software.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR
IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,
FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE
AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER
LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,
OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE
SOFTWARE.`

function authorOf(manifest) {
  const a = manifest.author
  return typeof a === 'string' ? a : a?.name
}

// One component per page package; a package without a licence file must
// declare MIT (its author is named above the licence's terms).
export function pageComponents(frontendDir) {
  const lock = JSON.parse(fs.readFileSync(path.join(frontendDir, 'package-lock.json'), 'utf8'))
  return readLockfile(lock).map((pkg) => {
    const dir = path.join(frontendDir, pkg.path)
    if (!fs.existsSync(dir)) throw new Error(`${pkg.path} is not installed (npm ci in ${frontendDir})`)
    const files = fs
      .readdirSync(dir)
      .filter((f) => LICENCE_FILE.test(f))
      .sort()
    const manifest = JSON.parse(fs.readFileSync(path.join(dir, 'package.json'), 'utf8'))
    const isFont = pkg.name.startsWith('@fontsource/')
    const component = {
      group: isFont ? 'font' : 'page',
      name: isFont ? `${fontFamily(manifest)} (${pkg.name})` : pkg.name,
      version: pkg.version,
      licence: pkg.license ?? manifest.license ?? '未声明',
    }
    if (files.length) {
      component.source = files.map((f) => path.posix.join(pkg.path, f)).join(', ')
      component.text = files.map((f) => fs.readFileSync(path.join(dir, f), 'utf8').trim()).join('\n\n')
    } else if (component.licence === 'MIT') {
      component.source = path.posix.join(pkg.path, 'package.json')
      component.note = `软件包未附带许可证文件；package.json 声明 MIT，作者 ${authorOf(manifest) ?? '未写明'}。`
      component.text = MIT_TEXT
    } else {
      throw new Error(`${pkg.name} ${pkg.version} (${component.licence}) carries no licence file: add its text here`)
    }
    return component
  })
}

function fontFamily(manifest) {
  // "@fontsource/fira-code" describes itself as "Self-host the Fira Code font ..."
  const m = /the (.+?) font/i.exec(manifest.description ?? '')
  return m ? m[1] : manifest.name
}

// ---- Debian copyright files ----------------------------------------------------

function dpkgVersion(pkg) {
  try {
    return execFileSync('dpkg-query', ['-W', '-f=${Version}', pkg], {
      encoding: 'utf8',
    }).trim()
  } catch {
    throw new Error(`the Debian package ${pkg} is not installed (its copyright file and version are needed)`)
  }
}

const WHOLE_LIMIT = 100 * 1024

// The package's copyright file; a very large machine-readable one (Boost's
// lists every source file) is cut to its header, its "Files: *" paragraph and
// the texts of its licences.
export function debianCopyright(pkg, docRoot = '/usr/share/doc') {
  const file = path.join(docRoot, pkg, 'copyright')
  const text = fs.readFileSync(file, 'utf8').trim()
  if (text.length <= WHOLE_LIMIT || !text.startsWith('Format:')) return { text, source: file }
  const paragraphs = text.split(/\n[ \t]*\n/)
  const header = paragraphs[0].replace(/^Files-Excluded:.*(\n[ \t].*)*\n?/m, '').trim()
  const kept = paragraphs.filter((p) => /^Files: \*\s*$/m.test(p) || (/^License: /.test(p) && !/^Files:/m.test(p)))
  return {
    text: [header, ...kept].join('\n\n'),
    source: `${file}（节选：头段、"Files: *" 段与各许可证全文；完整文件见 Debian 软件包 ${pkg}）`,
  }
}

// The prebuilt Windows tree's VERSIONS: "gRPC 1.51.1, protobuf 3.21.12, ..."
// on the first line, "compiler: ..." on another.
export function readWinVersions(text) {
  const versions = {}
  const [first] = text.split('\n')
  for (const part of first.replace(/\s*\(.*\)\s*$/, '').split(',')) {
    const m = /^\s*(\S+)\s+(\S+)\s*$/.exec(part)
    if (m) versions[m[1].toLowerCase()] = m[2]
  }
  const compiler = /^compiler:\s*(.+)$/m.exec(text)
  if (compiler) versions.compiler = compiler[1].trim()
  return versions
}

// The C++ libraries of each program: the Linux program links Debian's shared
// libraries (their header code is compiled in); the Windows program links a
// static tree built from the same Debian sources, MinGW's zlib and runtime.
const LINUX_LIBRARIES = [
  {
    name: 'gRPC',
    deb: 'libgrpc++-dev',
    licence: 'Apache-2.0',
    note: '共享库，来自 Debian 软件包',
  },
  {
    name: 'Protocol Buffers',
    deb: 'libprotobuf-dev',
    licence: 'BSD-3-Clause',
    note: '共享库，来自 Debian 软件包',
  },
  {
    name: 'Abseil',
    deb: 'libabsl-dev',
    licence: 'Apache-2.0',
    note: '共享库（经 gRPC），来自 Debian 软件包',
  },
  {
    name: 'Boost',
    deb: 'libboost1.81-dev',
    licence: 'BSL-1.0',
    note: 'Boost.JSON 为共享库；Asio、Beast 等仅头文件的库编译进程序',
  },
]
const WINDOWS_LIBRARIES = [
  { name: 'gRPC', key: 'grpc', deb: 'libgrpc++-dev', licence: 'Apache-2.0' },
  {
    name: 'Protocol Buffers',
    key: 'protobuf',
    deb: 'libprotobuf-dev',
    licence: 'BSD-3-Clause',
  },
  { name: 'Abseil', key: 'abseil', deb: 'libabsl-dev', licence: 'Apache-2.0' },
  { name: 'c-ares', key: 'c-ares', deb: 'libc-ares-dev', licence: 'MIT' },
  { name: 'RE2', key: 're2', deb: 'libre2-dev', licence: 'BSD-3-Clause' },
  { name: 'zlib', deb: 'libz-mingw-w64-dev', licence: 'Zlib' },
  {
    name: 'Boost',
    deb: 'libboost1.81-dev',
    licence: 'BSL-1.0',
    note: '仅头文件，编译进程序',
  },
]

export function linuxComponents() {
  return LINUX_LIBRARIES.map((lib) => {
    const { text, source } = debianCopyright(lib.deb)
    return {
      group: 'library',
      name: lib.name,
      version: dpkgVersion(lib.deb),
      licence: lib.licence,
      note: lib.note,
      source,
      text,
    }
  })
}

export function windowsComponents({ winDeps, triplet, webview2 }) {
  const versionsFile = path.join(winDeps, 'VERSIONS')
  const versions = readWinVersions(fs.readFileSync(versionsFile, 'utf8'))
  const arch = triplet.startsWith('i686') ? 'i686' : 'x86-64'
  const out = WINDOWS_LIBRARIES.map((lib) => {
    const version = lib.key ? versions[lib.key] : dpkgVersion(lib.deb)
    if (!version) throw new Error(`${versionsFile} names no version of ${lib.name}`)
    const { text, source } = debianCopyright(lib.deb)
    const note = lib.note ?? `静态链接${lib.key ? '（按 Debian 12 源码包构建）' : '，来自 Debian 软件包'}`
    return {
      group: 'library',
      name: lib.name,
      version,
      licence: lib.licence,
      note,
      source,
      text,
    }
  })
  const mingw = `mingw-w64-${arch}-dev`
  out.push({
    group: 'runtime',
    name: 'mingw-w64 运行库 (CRT, winpthreads)',
    version: dpkgVersion(mingw),
    licence: 'ZPL-2.1 等（见全文）',
    note: '静态链接',
    ...debianCopyright(mingw),
  })
  const gcc = `gcc-mingw-w64-${arch}-posix-runtime`
  out.push({
    group: 'runtime',
    name: 'GCC 运行库 (libstdc++, libgcc)',
    version: versions.compiler ?? dpkgVersion(gcc),
    licence: 'GPL-3.0-or-later WITH GCC-exception-3.1',
    note: '静态链接；GCC 运行库例外条款允许随程序分发',
    ...debianCopyright('gcc-mingw-w64-base'),
  })
  out.push(webview2Component(webview2))
  return out
}

// The SDK's licence is the indented block of our NOTICE.md beside the headers.
export function webview2Component(noticeFile) {
  const notice = fs.readFileSync(noticeFile, 'utf8')
  const version = /release\s+([\d.]+)/i.exec(notice)?.[1]
  // From the indented "Copyright (C) Microsoft" line to the end of its indented block.
  const lines = notice.split('\n')
  const start = lines.findIndex((l) => /^ {4}Copyright \(C\) Microsoft/.test(l))
  let end = start
  while (start >= 0 && end + 1 < lines.length && (/^ {4}/.test(lines[end + 1]) || /^ {4}/.test(lines[end + 2] ?? '')))
    end++
  if (!version || start < 0) throw new Error(`${noticeFile}: no release number or Microsoft licence block`)
  const text = lines
    .slice(start, end + 1)
    .map((l) => l.replace(/^ {4}/, ''))
    .join('\n')
    .trim()
  return {
    group: 'sdk',
    name: 'Microsoft Edge WebView2 SDK 头文件',
    version,
    licence: 'BSD-3-Clause',
    note: '仅头文件（WebView2.h、WebView2EnvironmentOptions.h），编译进程序；运行时由系统提供',
    source: 'third_party/webview2/NOTICE.md',
    text,
  }
}

// ---- The file -------------------------------------------------------------------

export function render({ program, version, components }) {
  const lines = [
    'Orvane控制面板 第三方软件声明 (THIRD-PARTY NOTICES)',
    `面板版本: ${version}`,
    `适用于: ${PROGRAMS[program] ?? program}`,
    '',
    'Orvane控制面板 © Orvane Control。本软件包含或链接下列第三方软件，',
    '各自按其许可证发布；每一项列出名称、版本、许可证及许可证全文。',
    '',
    '目录',
  ]
  for (const c of components) lines.push(`  [${GROUPS[c.group]}] ${c.name} ${c.version} — ${c.licence}`)
  for (const c of components) {
    lines.push('', SEPARATOR, `名称: ${c.name}`, `版本: ${c.version}`, `许可证: ${c.licence}`)
    lines.push(`类别: ${GROUPS[c.group]}`)
    if (c.note) lines.push(`说明: ${c.note}`)
    if (c.source) lines.push(`来源: ${c.source}`)
    // A line of the separator's shape inside a licence text would start a new entry.
    lines.push(TEXT_RULE, c.text.replace(/\r\n?/g, '\n').replaceAll(SEPARATOR, '='.repeat(79)))
  }
  return lines.join('\n') + '\n'
}

export function buildNotices({ program, version, frontendDir = path.join(ROOT, 'frontend'), ...native }) {
  const components = pageComponents(frontendDir)
  if (program === 'linux') components.push(...linuxComponents())
  else if (program === 'windows') components.push(...windowsComponents(native))
  else if (program !== 'page') throw new Error(`unknown program ${program} (page, linux or windows)`)
  // Fonts first after the page's packages, the native parts in table order.
  const order = Object.keys(GROUPS)
  components.sort((a, b) => order.indexOf(a.group) - order.indexOf(b.group))
  return render({ program, version, components })
}

// Vite: the built page carries its notices as notices.txt.
export function noticesPlugin({ frontendDir = path.join(ROOT, 'frontend') } = {}) {
  const version = JSON.parse(fs.readFileSync(path.join(frontendDir, 'package.json'), 'utf8')).version
  return {
    name: 'orvane-notices',
    apply: 'build',
    generateBundle() {
      this.emitFile({
        type: 'asset',
        fileName: 'notices.txt',
        source: buildNotices({ program: 'page', version, frontendDir }),
      })
    },
  }
}

function main(argv) {
  const opts = {
    version: JSON.parse(fs.readFileSync(path.join(ROOT, 'frontend/package.json'), 'utf8')).version,
  }
  let out
  let crlf = false
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i]
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${a} needs a value`)
      return argv[++i]
    }
    if (a === '--program') opts.program = value()
    else if (a === '--out') out = value()
    else if (a === '--version') opts.version = value()
    else if (a === '--frontend') opts.frontendDir = value()
    else if (a === '--win-deps') opts.winDeps = value()
    else if (a === '--triplet') opts.triplet = value()
    else if (a === '--webview2') opts.webview2 = value()
    else if (a === '--crlf') crlf = true
    else throw new Error(`unknown argument ${a}`)
  }
  if (!opts.program || !out) throw new Error('usage: notices.mjs --program page|linux|windows --out FILE [...]')
  if (opts.program === 'windows' && !(opts.winDeps && opts.triplet && opts.webview2)) {
    throw new Error('--program windows needs --win-deps, --triplet and --webview2')
  }
  let text = buildNotices(opts)
  if (crlf) text = text.replaceAll('\n', '\r\n')
  fs.mkdirSync(path.dirname(path.resolve(out)), { recursive: true })
  fs.writeFileSync(out, text)
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  try {
    main(process.argv.slice(2))
  } catch (err) {
    console.error(`notices: ${err.message}`)
    process.exit(1)
  }
}
