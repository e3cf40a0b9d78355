#!/usr/bin/env bash
# Runs a command; when nothing answers on 127.0.0.1:10101 and the demo agent
# is built, starts it first and stops it when the command ends.
set -uo pipefail
cd "$(dirname "$0")/.."
agent=build/orvane-demo-agent
agent_pid=""
if ! (exec 3<>/dev/tcp/127.0.0.1/10101) 2>/dev/null && [ -x "$agent" ]; then
  mkdir -p build/demo
  "$agent" --config build/demo/agent-config.json 2>build/demo/agent.log &
  agent_pid=$!
  echo "run: started the demo agent (pid $agent_pid, log in build/demo/agent.log)" >&2
fi
"$@"
status=$?
[ -n "$agent_pid" ] && kill "$agent_pid" 2>/dev/null
exit $status
