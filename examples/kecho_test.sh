#!/bin/sh
# Runs kecho against itself on the loopback: an echo, 1,000 sequential
# connections with the server's descriptor count unchanged, and the
# one-line errors for a refused connection and an unparsable address.
set -eu
KECHO=$1
WORK=$(mktemp -d)
trap 'kill $SERVER 2>/dev/null || true; rm -rf "$WORK"' EXIT

"$KECHO" serve 127.0.0.1:0 >"$WORK/out" 2>"$WORK/err" &
SERVER=$!
for _ in $(seq 100); do grep -q "listening on" "$WORK/out" 2>/dev/null && break; sleep 0.05; done
ADDR=$(sed -n 's/^listening on //p' "$WORK/out")
[ -n "$ADDR" ] || { echo "server did not start"; cat "$WORK/err"; exit 1; }

[ "$("$KECHO" send "$ADDR" "hello, echo")" = "hello, echo" ] || { echo "echo failed"; exit 1; }

fds() { ls /proc/$SERVER/fd | wc -l; }
BEFORE=$(fds)
i=0
while [ $i -lt 1000 ]; do
  [ "$("$KECHO" send "$ADDR" "n$i")" = "n$i" ] || { echo "echo $i failed"; exit 1; }
  i=$((i + 1))
done
# The last connection's thread may still be closing.
for _ in $(seq 40); do [ "$(fds)" -eq "$BEFORE" ] && break; sleep 0.05; done
[ "$(fds)" -eq "$BEFORE" ] || { echo "descriptors: $BEFORE before, $(fds) after"; exit 1; }

# A refused connection: a port of the loopback that nothing listens on.
PORT=${ADDR##*:}
kill $SERVER; wait $SERVER 2>/dev/null || true
if "$KECHO" send "$ADDR" x >/dev/null 2>"$WORK/refused"; then echo "connect succeeded"; exit 1; fi
[ "$(wc -l <"$WORK/refused")" -eq 1 ] || { cat "$WORK/refused"; exit 1; }
grep -q "^kecho: cannot connect to 127.0.0.1:$PORT: Connection refused" "$WORK/refused" || { cat "$WORK/refused"; exit 1; }

if "$KECHO" send "not an address" x >/dev/null 2>"$WORK/bad"; then echo "bad address accepted"; exit 1; fi
[ "$(cat "$WORK/bad")" = "kecho: cannot connect to not an address: invalid socket address" ] || { cat "$WORK/bad"; exit 1; }
if "$KECHO" serve 127.0.0.1:99999 >/dev/null 2>"$WORK/badport"; then echo "bad port accepted"; exit 1; fi
[ "$(cat "$WORK/badport")" = "kecho: cannot listen on 127.0.0.1:99999: invalid port value" ] || { cat "$WORK/badport"; exit 1; }
echo ok
