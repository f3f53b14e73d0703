#!/bin/sh
# Runs krun on real pipelines: sorted output streamed through, both
# statuses on standard error, the last child's code as krun's, and the
# one-line error for a program that does not exist.
set -eu
KRUN=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
printf 'b\nc\na\n' >"$WORK/in"

"$KRUN" "cat $WORK/in" "sort" >"$WORK/out" 2>"$WORK/err"
[ "$(cat "$WORK/out")" = "$(printf 'a\nb\nc')" ] || { echo "wrong output"; cat "$WORK/out"; exit 1; }
grep -qx "krun: 'cat $WORK/in': exit code: 0" "$WORK/err" || { echo "first status missing"; cat "$WORK/err"; exit 1; }
grep -qx "krun: 'sort': exit code: 0" "$WORK/err" || { echo "second status missing"; cat "$WORK/err"; exit 1; }

# The last child's code is krun's.
printf '#!/bin/sh\ncat >/dev/null\nexit 3\n' >"$WORK/exit3"
chmod +x "$WORK/exit3"
set +e
"$KRUN" "echo x" "$WORK/exit3" >/dev/null 2>"$WORK/err"
code=$?
set -e
[ "$code" -eq 3 ] || { echo "exit code $code, wanted 3"; cat "$WORK/err"; exit 1; }

set +e
"$KRUN" "true" "kelm-no-such-program" >/dev/null 2>"$WORK/err"
code=$?
set -e
[ "$code" -eq 127 ] || { echo "exit code $code, wanted 127"; exit 1; }
grep -q "krun: 'kelm-no-such-program': No such file or directory" "$WORK/err" || { cat "$WORK/err"; exit 1; }
echo ok
