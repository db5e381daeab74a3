#!/bin/sh
# Every scenario step that amp_sim knows, each form of a verb included
# ("ptt bounce", "expect lamp"), has a row in the user's guide's tables (a
# row that shows `STEP ...` or `STEP`).
# usage: docs_steps.sh AMP_SIM DOC
set -u
amp_sim=$1
doc=$2
steps=$("$amp_sim" steps) || { echo "amp_sim steps failed"; exit 1; }
[ -n "$steps" ] || { echo "amp_sim names no steps"; exit 1; }
missing=0
while IFS= read -r step; do
  if ! grep -q "^|.*\`$step[ \`]" "$doc"; then
    echo "$doc tells no step '$step'"
    missing=1
  fi
done <<EOT
$steps
EOT
exit $missing
