// Serves the built front end (frontend/dist) over plain HTTP on a loopback
// port. A loopback origin is needed: Chromium refuses ws://127.0.0.1 from a
// made-up origin.
import http from 'node:http'
import fs from 'node:fs/promises'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

// ORVANE_E2E_DIST points the tests at another build (two people testing in
// one checkout each build into their own directory).
export const DIST_DIR = path.resolve(
  process.env.ORVANE_E2E_DIST ?? path.join(path.dirname(fileURLToPath(import.meta.url)), '../../dist'),
)

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.woff': 'font/woff',
  '.woff2': 'font/woff2',
  '.json': 'application/json',
  '.ico': 'image/x-icon',
}

// The content security policy the program's window and "-l" serve with
// every page response; every browser test runs under it.
export const PAGE_CSP = [
  "default-src 'self'",
  "script-src 'self'",
  "style-src 'self' 'unsafe-inline'",
  "img-src 'self' data:",
  "font-src 'self' data:",
  "connect-src 'self' ws://127.0.0.1:20730",
  "worker-src 'self' blob:",
  "object-src 'none'",
  "base-uri 'none'",
  "form-action 'none'",
].join('; ')

// Resolves with { url, close } once listening on an ephemeral port. With a
// token (text, or a function giving it at each request), "/bridge-token"
// answers it as the program's window does; otherwise it is not found.
export async function serveDist(dir = DIST_DIR, { token } = {}) {
  const root = path.resolve(dir)
  const server = http.createServer(async (req, res) => {
    const rel = decodeURIComponent(new URL(req.url, 'http://x').pathname)
    if (rel === '/bridge-token') {
      const value = typeof token === 'function' ? token() : token
      if (value == null) {
        res.writeHead(404)
        return res.end()
      }
      res.writeHead(200, { 'content-type': 'text/plain; charset=utf-8', 'cache-control': 'no-store' })
      return res.end(value)
    }
    const file = path.resolve(root, '.' + (rel.endsWith('/') ? rel + 'index.html' : rel))
    if (file !== root && !file.startsWith(root + path.sep)) {
      res.writeHead(403)
      return res.end()
    }
    try {
      const body = await fs.readFile(file)
      res.writeHead(200, {
        'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream',
        'cache-control': 'no-store',
        'content-security-policy': PAGE_CSP,
      })
      res.end(body)
    } catch {
      res.writeHead(404)
      res.end()
    }
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  const { port } = server.address()
  return {
    url: `http://127.0.0.1:${port}/index.html`,
    close: () => new Promise((resolve) => server.close(resolve)),
  }
}
