// The agent's log as a channel: chunks go to whoever listens (the log page),
// in their order of arrival. While nobody listens they wait in a bounded,
// non-reactive backlog, the newest 500; the next chunk after a listener
// comes hands it the backlog first, oldest first, then itself.
import { defineStore } from 'pinia'
import { trimTrailing } from './envelope.js'
import { drainQueue } from '../rules/log.js'

export const LOG_BACKLOG_CAP = 500

export const useLogStore = defineStore('log', () => {
  const backlog = []
  const listeners = new Set()

  function deliver(chunk) {
    for (const listener of [...listeners]) {
      try {
        listener(chunk)
      } catch (err) {
        console.error('log listener failed', err)
      }
    }
  }

  // Calls fn(chunk) for every chunk from now on; returns the unsubscribe.
  function onLog(fn) {
    listeners.add(fn)
    return () => {
      listeners.delete(fn)
    }
  }

  // A chunk, trailing white space removed: to the listeners, or to the
  // backlog while there are none.
  function APPEND_MESSAGE(text) {
    const chunk = trimTrailing(typeof text === 'string' ? text : String(text ?? ''))
    if (listeners.size === 0) {
      backlog.push(chunk)
      if (backlog.length > LOG_BACKLOG_CAP) backlog.splice(0, backlog.length - LOG_BACKLOG_CAP)
      return
    }
    drainQueue(backlog, GET_MESSAGE, deliver)
    deliver(chunk)
  }

  // Takes the oldest waiting chunk; undefined when none waits.
  function GET_MESSAGE() {
    return backlog.shift()
  }

  // The chunks waiting, oldest first (a copy).
  function messages() {
    return [...backlog]
  }

  // Drops what waits (another agent's log).
  function clearMessages() {
    backlog.length = 0
  }

  return { onLog, APPEND_MESSAGE, GET_MESSAGE, messages, clearMessages }
})
