// A stand-in for the page's WebSocket and its fetch of the bridge token, for
// driving the bridge client without a network. Each socket made is kept in
// `sockets`, newest last; a test opens, fails or feeds it by hand.
export function fakeBridgeEnv({ token = 'ab12' } = {}) {
  const sockets = []
  // What the next token reads answer: { ok, status, body } or an Error to throw.
  const env = {
    sockets,
    tokenAnswer: { ok: true, status: 200, body: token },
    fetches: [],
    fetch: async (path, options) => {
      env.fetches.push({ path, options })
      const answer = env.tokenAnswer
      if (answer instanceof Error) throw answer
      return { ok: answer.ok, status: answer.status, text: async () => answer.body }
    },
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (id) => clearTimeout(id),
    WebSocket: class FakeSocket {
      constructor(url, protocols) {
        this.url = url
        this.protocols = protocols
        this.readyState = 0
        this.sent = []
        sockets.push(this)
      }
      send(text) {
        if (this.readyState !== 1) throw new Error('send on a socket that is not open')
        this.sent.push(text)
      }
      close() {
        if (this.readyState === 3) return
        this.readyState = 3
        this.onclose?.(new Event('close'))
      }
      // --- driven by the test ---
      accept() {
        this.readyState = 1
        this.onopen(new Event('open'))
      }
      fail() {
        this.readyState = 3
        this.onerror(new Event('error'))
        this.onclose(new Event('close'))
      }
      receive(data) {
        this.onmessage({ data })
      }
    },
  }
  return env
}

// Lets the client's awaits (token fetch and read) run to the end.
export async function settle() {
  for (let i = 0; i < 10; i++) await Promise.resolve()
}
