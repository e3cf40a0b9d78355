// Whether an address typed or chosen in the switch dialog names an agent on
// this machine. The agent link is plaintext gRPC: to any other host, anyone
// on the path can read the configuration it carries, so the dialog warns.
// Only what is certainly this machine counts: the empty text (the back end
// then takes the local agent), localhost, 127.0.0.0/8 and ::1, with or
// without a port, and local sockets.

const LOOPBACK_V4 = /^127(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}$/

function isLoopbackV6(host) {
  try {
    return new URL(`http://[${host}]/`).hostname === '[::1]'
  } catch {
    return false
  }
}

export function isLocalAgent(address) {
  const target = String(address ?? '')
  if (target === '') return true
  if (/^unix(-abstract)?:/i.test(target)) return true
  let host
  const bracketed = target.match(/^\[([^\]]*)\](?::\d*)?$/)
  if (bracketed) host = bracketed[1]
  else if (target.split(':').length === 2) host = target.slice(0, target.indexOf(':'))
  else host = target
  if (host.toLowerCase() === 'localhost' || LOOPBACK_V4.test(host)) return true
  return host.includes(':') && isLoopbackV6(host)
}

export const REMOTE_AGENT_WARNING =
  '所选Orvane实例不在本机：与它的连接未加密，网络路径上的任何人都能读取其配置（包括令牌和密码）。'
