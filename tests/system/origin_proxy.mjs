// An HTTP proxy for Chromium that lets a page served from a loopback test
// server talk to the program's real bridge the way the program's own window
// does. The bridge accepts only the window's page origin, so the proxy
// tunnels the page's WebSocket (CONNECT 127.0.0.1:20730) and replaces the
// Origin header of the handshake with that origin; every other byte passes
// unchanged. Plain proxied requests (the page's own files) are forwarded.
//
// Chromium sends loop-back traffic through it with
//   --proxy-server=http://127.0.0.1:<port> --proxy-bypass-list=<-loopback>
import http from 'node:http'
import net from 'node:net'

export async function startOriginProxy({ origin }) {
  const sockets = new Set()
  const server = http.createServer((req, res) => {
    const url = new URL(req.url)
    const upstream = http.request(
      { host: url.hostname, port: url.port, path: url.pathname + url.search, method: req.method, headers: req.headers },
      (answer) => {
        res.writeHead(answer.statusCode, answer.headers)
        answer.pipe(res)
      },
    )
    upstream.on('error', () => {
      res.writeHead(502)
      res.end()
    })
    req.pipe(upstream)
  })

  server.on('connect', (req, client, head) => {
    const [host, port] = req.url.split(':')
    const upstream = net.connect(Number(port), host)
    sockets.add(client).add(upstream)
    const drop = () => {
      client.destroy()
      upstream.destroy()
    }
    client.on('error', drop)
    upstream.on('error', drop)
    client.on('close', drop)
    upstream.on('close', drop)
    upstream.once('connect', () => {
      client.write('HTTP/1.1 200 Connection Established\r\n\r\n')
      let pending = Buffer.from(head)
      const takeHead = (chunk) => {
        pending = Buffer.concat([pending, chunk])
        const end = pending.indexOf('\r\n\r\n')
        if (end < 0) return
        client.off('data', takeHead)
        const headText = pending
          .subarray(0, end)
          .toString('latin1')
          .replace(/^Origin:.*$/im, `Origin: ${origin}`)
        upstream.write(Buffer.concat([Buffer.from(headText, 'latin1'), pending.subarray(end)]))
        client.pipe(upstream)
      }
      client.on('data', takeHead)
      takeHead(Buffer.alloc(0))
      upstream.pipe(client)
    })
  })

  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    close: () =>
      new Promise((resolve) => {
        for (const s of sockets) s.destroy()
        server.close(resolve)
      }),
  }
}
