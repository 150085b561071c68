#!/usr/bin/env bash
# scripts/windows-deps needs Debian's source lines, which a fresh machine lacks: they must come
# from the machine's own entries, in the format of each, and only from Debian's archives.
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
# shellcheck source=tests/scripts/check.sh
source "$repo/tests/scripts/check.sh"
apt_dir() { # a fresh folder shaped like /etc/apt
  rm -rf "$work/apt"
  mkdir -p "$work/apt/sources.list.d"
  echo "$work/apt"
}
derive() { SK_APT_DIR="$1" bash "$repo/scripts/windows-deps" --derive-deb-src; }

# Debian 12's own deb822 file: comments dropped, each binary stanza as a source stanza; a
# disabled stanza and a third-party archive are left out.
dir="$(apt_dir)"
cat >"$dir/sources.list.d/debian.sources" <<'X'
Types: deb
# http://snapshot.debian.org/archive/debian/20250520T000000Z
URIs: http://mirror.test/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://mirror.test/debian-security/
Suites: bookworm-security
Components: main

Types: deb
URIs: http://mirror.test/debian
Suites: bookworm-backports
Components: main
Enabled: no
X
cat >"$dir/sources.list.d/vendor.sources" <<'X'
Types: deb
URIs: https://vendor.test/apt
Suites: stable
Components: main
X
check "deb822 stanzas" "Types: deb-src
URIs: http://mirror.test/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://mirror.test/debian-security/
Suites: bookworm-security
Components: main" "$(derive "$dir")"

# One-line entries, options kept; comments, third parties and disabled files ignored.
dir="$(apt_dir)"
cat >"$dir/sources.list" <<'X'
deb http://mirror.test/debian bookworm main contrib
  deb [signed-by=/k.gpg arch=amd64] http://mirror.test/debian-security bookworm-security main
# deb http://mirror.test/debian sid main
deb https://vendor.test/apt stable main
X
echo "deb http://mirror.test/debian trixie main" >"$dir/sources.list.d/old.list.disabled"
check "one-line entries" "deb-src http://mirror.test/debian bookworm main contrib
deb-src [signed-by=/k.gpg arch=amd64] http://mirror.test/debian-security bookworm-security main" \
  "$(derive "$dir")"

# Writing them: each format in a file of its own format, and nothing when source lines exist.
dir="$(apt_dir)"
printf 'Types: deb\nURIs: http://mirror.test/debian\nSuites: bookworm\nComponents: main\n' \
  >"$dir/sources.list.d/debian.sources"
echo "deb http://mirror.test/debian bookworm-updates main" >"$dir/sources.list"
SK_APT_DIR="$dir" bash "$repo/scripts/windows-deps" --ensure-deb-src 2>/dev/null
check "written deb822" "Types: deb-src
URIs: http://mirror.test/debian
Suites: bookworm
Components: main" "$(cat "$dir/sources.list.d/streamkeeper-deb-src.sources" 2>&1)"
check "written one-line" "deb-src http://mirror.test/debian bookworm-updates main" \
  "$(cat "$dir/sources.list.d/streamkeeper-deb-src.list" 2>&1)"
before="$(ls "$dir/sources.list.d")"
SK_APT_DIR="$dir" bash "$repo/scripts/windows-deps" --ensure-deb-src 2>/dev/null
check "a second run adds nothing" "$before" "$(ls "$dir/sources.list.d")"

# No Debian entry at all: a clear refusal, not an empty file.
dir="$(apt_dir)"
echo "deb https://vendor.test/apt stable main" >"$dir/sources.list"
if out="$(SK_APT_DIR="$dir" bash "$repo/scripts/windows-deps" --ensure-deb-src 2>&1)"; then
  check "no Debian entry refused" "a failure" "success: $out"
else
  check "no Debian entry refused" "no Debian archive entry" "$(grep -o 'no Debian archive entry' <<<"$out")"
fi

finish
