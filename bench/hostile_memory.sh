#!/usr/bin/env bash
# Memory bound of hostile inputs: runs velkor-cli under an address-space
# limit (prlimit --as, 256 MiB by default) against hostile local files and a
# hostile catalogue server, and checks that every run ends within its time,
# is not killed, and answers (an error where the input is unusable).
#   bench/hostile_memory.sh [path/to/velkor-cli]
#   MEMORY_LIMIT=bytes   address-space limit (default 268435456)
set -euo pipefail
cd "$(dirname "$0")/.."
CLI=$(realpath "${1:-build/dev/apps/cli/velkor-cli}")
LIMIT=${MEMORY_LIMIT:-268435456}
[ -x "$CLI" ] || { echo "no velkor-cli at $CLI (build it first)" >&2; exit 2; }
command -v prlimit >/dev/null || { echo "prlimit (util-linux) is needed" >&2; exit 2; }

work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
# run NAME EXPECTED-TEXT (in stdout or stderr) -- velkor-cli arguments
run() {
  local name=$1 expect=$2
  shift 3
  local start end rc=0
  start=$(date +%s%N)
  HOME=$work/home XDG_CONFIG_HOME=$work/home/.config \
    timeout 60 prlimit --as="$LIMIT" "$CLI" "$@" >"$work/out" 2>"$work/err" </dev/null || rc=$?
  end=$(date +%s%N)
  local took verdict=ok
  took=$(( (end - start) / 1000000 ))
  if [ "$rc" -ge 124 ]; then
    verdict="FAILED (exit $rc: killed, timed out or out of memory)"
  elif ! grep -qF -- "$expect" "$work/out" "$work/err"; then
    verdict="FAILED (no \"$expect\" in the answer)"
  fi
  [ "$verdict" = ok ] || failures=$((failures + 1))
  local answer
  answer=$(cat "$work/err" "$work/out" | grep -v 'level=' | tr '\n' ' ' | cut -c1-150 || true)
  printf '%-36s %6s ms  exit %-3s %s: %s\n' "$name" "$took" "$rc" "$verdict" "$answer"
}

home=$work/home
cfgdir=$home/.config/Velkor
game=$work/game
fresh() {  # a new home with one context whose AddOns folder is $game/AddOns
  rm -rf "$home" "$game"
  mkdir -p "$cfgdir" "$game/AddOns"
  printf '{"contexts": {"live": {"name": "Live", "addon_path": "%s"}}, "default_context": "Live"}' \
    "$game/AddOns" >"$cfgdir/config.json"
}
python_big() {  # file, size in MiB, head text, filler character, tail text
  python3 - "$@" <<'PY'
import sys
path, mib, head, fill, tail = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
with open(path, "w") as f:
    f.write(head)
    block = fill * (1 << 20)
    for _ in range(mib):
        f.write(block)
    f.write(tail)
PY
}
deep() {  # file, depth
  python3 -c "import sys; d=int(sys.argv[2]); open(sys.argv[1],'w').write('{\"a\":'*d + '1' + '}'*d)" "$@"
}

echo "== velkor-cli under prlimit --as=$LIMIT"

# ---- the settings file ----
fresh; deep "$cfgdir/config.json" 20000
run "config.json 20,000 levels deep" "fatal error reading config file" -- context list
fresh; python_big "$cfgdir/config.json" 200 '{"theme": "' x '"}'
run "config.json of 200 MiB" "file is larger than" -- context list
fresh; rm "$cfgdir/config.json"; mkfifo "$cfgdir/config.json"
run "config.json is a FIFO" "not a regular file" -- context list
fresh; ln -sf /dev/zero "$cfgdir/config.json"
run "config.json is /dev/zero" "not a regular file" -- context list

# ---- files in the AddOns folder and the game folder ----
fresh; mkdir -p "$game/AddOns/Deep"; deep "$game/AddOns/Deep/velkor.json" 20000
printf '## Title: Deep\n' >"$game/AddOns/Deep/Deep.txt"
run "velkor.json 20,000 levels deep" "Unmanaged" -- list
fresh; mkdir -p "$game/AddOns/Big"; python_big "$game/AddOns/Big/velkor.json" 200 '{"id": "1", "name": "' x '"}'
printf '## Title: Big\n' >"$game/AddOns/Big/Big.txt"
run "velkor.json of 200 MiB" "Unmanaged" -- list
fresh; mkdir -p "$game/AddOns/Fifo"; mkfifo "$game/AddOns/Fifo/velkor.json" "$game/AddOns/Fifo/Fifo.txt"
run "velkor.json and manifest FIFOs" "No addons installed" -- list
fresh; mkdir -p "$game/AddOns/Zero"; printf '{"id": "12", "name": "Zero"}' >"$game/AddOns/Zero/velkor.json"
ln -s /dev/zero "$game/AddOns/Zero/Zero.txt"
run "manifest is /dev/zero" "Zero" -- list
fresh; mkdir -p "$game/AddOns/Huge"; python_big "$game/AddOns/Huge/Huge.txt" 200 '## Title: Huge
' '
' ''
printf '{"id": "12", "name": "Huge"}' >"$game/AddOns/Huge/velkor.json"
run "manifest of 200 MiB of line ends" "Huge" -- list
fresh; mkdir -p "$game/AddOns/Deps"; printf '{"id": "12", "name": "Deps"}' >"$game/AddOns/Deps/velkor.json"
python3 -c "import sys; open(sys.argv[1],'w').write('## Title: Deps\n' + ('## DependsOn: ' + 'L'*60000 + '\n')*900)" \
  "$game/AddOns/Deps/Deps.txt"
run "manifest with 54 MB of DependsOn" "Deps" -- list
fresh; mkdir -p "$game/AddOns/Foo"; printf '## Title: Foo\n' >"$game/AddOns/Foo/Foo.txt"
python_big "$game/AddOnSettings.txt" 200 '#Default
' 'Foo 0
' ''
run "AddOnSettings.txt of 200 MiB" "Foo" -- list
fresh; mkdir -p "$game/AddOns/Foo"; printf '## Title: Foo\n' >"$game/AddOns/Foo/Foo.txt"
mkfifo "$game/AddOnSettings.txt"
run "AddOnSettings.txt is a FIFO" "Foo" -- list
fresh; mkdir -p "$game/AddOns/Foo"; printf '## Title: Foo\n' >"$game/AddOns/Foo/Foo.txt"
ln -s /dev/zero "$game/AddOnSettings.txt"
run "AddOnSettings.txt is /dev/zero" "Foo" -- list

# ---- links and names ----
fresh
long=$(python3 -c "print('velkor://import?ids=' + '1'*120000)")
run "share link of 120,000 characters" "bytes left out" -- import-link "$long"
odd=$(python3 -c "print('velkor://' + 'x'*120000)")
run "unknown link of 120,000 characters" "bytes left out" -- import-link "$odd"
payload() {  # JSON text -> share link carrying it compressed
  python3 -c "import base64, gzip, sys; print('velkor://import?v=1&data=' + base64.urlsafe_b64encode(gzip.compress(sys.argv[1].encode())).decode().rstrip('='))" "$1"
}
run "share payload 20,000 levels deep" "nested deeper than" -- import-link "$(payload "$(python3 -c "print('['*20000 + ']'*20000)")")"
run "share payload over 64 KiB decoded" "larger than the limit of 65536" -- import-link "$(payload "[\"$(python3 -c "print('1'*100000)")\"]")"
run "context name ../../../x" "invalid context name" -- context add ../../../x "$work/x"

# ---- a hostile catalogue: 12 MB of gzip that expand past 3 GB ----
python3 - "$work/bomb.gz" <<'PY'
import sys, zlib
c = zlib.compressobj(9, zlib.DEFLATED, 31)
block = b" " * (1 << 20)
with open(sys.argv[1], "wb") as f:
    f.write(c.compress(b"["))
    for _ in range(3200):
        f.write(c.compress(block))
    f.write(c.compress(b"]") + c.flush())
PY
python3 - "$work/bomb.gz" "$work/port" <<'PY' &
import http.server, sys
body = open(sys.argv[1], "rb").read()
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Encoding", "gzip")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body)
        except Exception:
            pass
    def log_message(self, *a):
        pass
s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
open(sys.argv[2], "w").write(str(s.server_address[1]))
s.serve_forever()
PY
server_pid=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")
fresh
VELKOR_ESOUI_API_URL=http://127.0.0.1:$port VELKOR_ESOUI_URL=http://127.0.0.1:$port \
  run "catalogue: $(( $(stat -c %s "$work/bomb.gz") / 1000000 )) MB gzip, 3.2 GB decoded" "answer is larger than" -- search foo

if [ "$failures" -gt 0 ]; then
  echo "== $failures hostile input(s) not handled within the bound" >&2
  exit 1
fi
echo "== every hostile input answered within $LIMIT bytes of address space"
