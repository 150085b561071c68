# shellcheck shell=bash
# The scenario helpers of scripts/check-package and scripts/check-windows, sourced by both: a bot
# and the simulator driven through the simulator's control interface, each wait bounded by
# $deadline (a value of SECONDS) and, when given a process, ended as soon as that process ends.
# The sourcing script sets:
#   scenario_name   the name its lines start with ("check-package")
#   scenario_logs   pairs of a log file and what it is ("the bot's output"): the last lines of
#                   each that is not empty are shown on a failure
# and may define scenario_on_fail, run on a failure after the logs, before the FAIL line.
# wait_for_port sets origin (the simulator's http://127.0.0.1:PORT), which the rest use.

scenario_name=scenario
scenario_logs=()
deadline=$SECONDS
port=""
origin=""

fail() { # fail MESSAGE: says why, shows the logs' last lines, ends the check with FAIL
  echo "$scenario_name: $*" >&2
  local i
  for ((i = 0; i + 1 < ${#scenario_logs[@]}; i += 2)); do
    if [ -s "${scenario_logs[i]}" ]; then
      echo "--- last lines of ${scenario_logs[i + 1]}:" >&2
      tail -n 20 "${scenario_logs[i]}" >&2
    fi
  done
  if declare -F scenario_on_fail >/dev/null; then scenario_on_fail; fi
  echo "$scenario_name: FAIL" >&2
  exit 1
}

# wait_until [--alive PID WHY] MESSAGE COMMAND...: runs COMMAND every 0.2 s until it succeeds;
# fails with WHY as soon as PID has ended, with MESSAGE once the deadline has passed.
wait_until() {
  local pid="" why=""
  if [ "$1" = --alive ]; then
    pid=$2
    why=$3
    shift 3
  fi
  local message=$1
  shift
  until "$@"; do
    [ -z "$pid" ] || kill -0 "$pid" 2>/dev/null || fail "$why"
    ((SECONDS < deadline)) || fail "$message"
    sleep 0.2
  done
}

port_written() { # port_written FILE: whether FILE holds a port yet; sets port
  [ -s "$1" ] && port="$(tr -dc 0-9 <"$1")" && [ -n "$port" ]
}
# wait_for_port FILE PID WHY MESSAGE: waits for the simulator started as PID to write its port
# into FILE (WHY: PID ended first; MESSAGE: the deadline passed); sets port and origin.
wait_for_port() {
  port=""
  wait_until --alive "$2" "$3" "$4" port_written "$1"
  origin="http://127.0.0.1:$port"
}

control() { # control PATH JSON: POSTs to the simulator's control interface, prints the answer
  curl -sS --max-time 5 -H 'Content-Type: application/json' -d "$2" "$origin/_control/$1"
}
posted() { # posted TEXT: whether the bot has posted exactly TEXT
  curl -sS --max-time 5 "$origin/_control/posts" | grep -qF "\"text\":\"$1\""
}
has_line() { # has_line FILE TEXT: whether FILE (which may not exist yet) holds TEXT
  grep -qF "$2" "$1" 2>/dev/null
}
subscribed() { # whether the simulator delivered Ann's "!pepes" to a bot following the chat
  control chat '{"sender":"Ann","text":"!pepes"}' | grep -q '"delivered":[1-9]'
}

# wait_subscribed PID WHY MESSAGE: sends Ann's "!pepes" until a subscribed bot gets it (a frame
# reaches the bot only once it follows the chat feed).
wait_subscribed() {
  wait_until --alive "$1" "$2" "$3" subscribed
}
wait_for_post() { # wait_for_post TEXT MESSAGE: until the bot has posted exactly TEXT
  wait_until "$2" posted "$1"
}
wait_for_line() { # wait_for_line FILE TEXT MESSAGE: until FILE holds TEXT
  wait_until "$3" has_line "$1" "$2"
}
gift_lemon() { # Ann gifts a LEMON; fails unless the simulator delivered it
  control gift '{"sender":"Ann","gift":"LEMON"}' | grep -q '"delivered":1' ||
    fail "the gift was not delivered"
}
