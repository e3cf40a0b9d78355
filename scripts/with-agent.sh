#!/usr/bin/env bash
# Runs a command; when nothing answers on 127.0.0.1:10101 and the demo agent
# is built, starts it first and stops it when the command ends (also when
# this script is interrupted or terminated).
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
agent=build/orvane-demo-agent
agent_pid=""
# shellcheck disable=SC2317 # run by the traps below
stop_agent() {
  if [ -n "$agent_pid" ]; then
    kill "$agent_pid" 2>/dev/null
    wait "$agent_pid" 2>/dev/null
    agent_pid=""
  fi
}
trap stop_agent EXIT
child=""
trap '[ -n "$child" ] && kill "$child" 2>/dev/null; stop_agent; exit 130' INT
trap '[ -n "$child" ] && kill "$child" 2>/dev/null; stop_agent; exit 143' TERM
if ! (exec 3<>/dev/tcp/127.0.0.1/10101) 2>/dev/null && [ -x "$agent" ]; then
  mkdir -p build/demo
  "$agent" --config build/demo/agent-config.json >/dev/null 2>build/demo/agent.log &
  agent_pid=$!
  echo "run: started the demo agent (pid $agent_pid, log in build/demo/agent.log)" >&2
fi
"$@" &
child=$!
wait "$child"
status=$?
exit $status
