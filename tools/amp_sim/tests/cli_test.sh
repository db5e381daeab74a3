#!/bin/sh
# amp_sim's command line as a user meets it: a malformed scenario runs nothing
# and names every bad line, a failing expectation exits 1 with a readable diff
# and the actual glass beside the reference, outputs appear whole.
# Usage: cli_test.sh AMP_SIM WORK_DIR
set -u
sim=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
failures=0
passes=0

check() {  # check DESCRIPTION CONDITION...
    what=$1
    shift
    if "$@"; then
        passes=$((passes + 1))
    else
        echo "FAILED: $what"
        failures=$((failures + 1))
    fi
}

# ---- malformed file: exit 2, every bad line named, nothing run or written
cat > bad.scn <<'SCN'
dump early.txt
at 500ms
pres MODE
wait 10
at 200ms
forward 50X
band 99m
expect att 10.3dB
expect glass missing.txt
ptt bounce 3 maybe
screenshot shot.txt
SCN
"$sim" run bad.scn > out.txt 2> err.txt
check "malformed file exits 2" [ $? -eq 2 ]
for n in 3 4 5 6 7 8 9 10 11; do
    check "line $n is reported" grep -q "^bad.scn:$n: " err.txt
done
check "no other line is reported" [ "$(grep -c '^bad.scn:[0-9]*: ' err.txt)" -eq 9 ]
check "time going backwards is explained" grep -q "bad.scn:5: time goes backwards" err.txt
check "nothing was written" [ ! -e early.txt ]

# ---- a failing expectation: exit 1, diff, actual glass next to the reference
"$sim" run bad.scn --check > /dev/null 2>&1
check "--check rejects the malformed file" [ $? -eq 2 ]
mkdir -p ref
cat > ok.scn <<'SCN'
at 1s
dump ref/work.txt
SCN
"$sim" run ok.scn > out.txt 2> err.txt
check "dump scenario passes" [ $? -eq 0 ]
check "dump wrote 64 lines" [ "$(wc -l < ref/work.txt)" -eq 64 ]
check "no temporary file is left" [ -z "$(ls ref | grep -v '^work.txt$')" ]
cat > expect.scn <<'SCN'
at 1s
expect glass ref/work.txt
ptt on
forward 50W
wait 3s
expect glass ref/work.txt
expect att 0dB
expect band 20m
expect lamp dark
SCN
"$sim" run expect.scn > out.txt 2> err.txt
check "failing expectations exit 1" [ $? -eq 1 ]
check "the glass mismatch names the line" grep -q "^expect.scn:6: .*glass differs" err.txt
check "the diff marks pixels" grep -q "\^" err.txt
check "the actual glass is written beside the reference" [ -s ref/work.actual.txt ]
check "band mismatch is reported" grep -q "^expect.scn:8: .*expected band 4 (20m)" err.txt
check "lamp mismatch is reported" grep -q "^expect.scn:9: .*expected lamp dark, got lit" err.txt
check "the first glass check passed" [ "$(grep -c 'glass differs' err.txt)" -eq 1 ]
check "the summary counts 2 passed, 3 failed" grep -q "2 passed, 3 failed" out.txt

# ---- the glass inline: its rows read raw ('#' is ink), checked like a file
{ echo "at 1s"; echo "expect glass  # the work screen"; cat ref/work.txt; echo "expect lamp dark"; } > inline.scn
"$sim" run inline.scn > out.txt 2> err.txt
check "an inline glass of the same screen passes" [ $? -eq 0 ]
check "the inline glass and the lamp both counted" grep -q "2 passed, 0 failed" out.txt
{ echo "at 1s"; echo "ptt on"; echo "forward 50W"; echo "wait 3s"; echo "expect glass"; cat ref/work.txt; } > inline_bad.scn
"$sim" run inline_bad.scn > out.txt 2> err.txt
check "another screen fails the inline glass" [ $? -eq 1 ]
check "the mismatch names the step's line" grep -q "^inline_bad.scn:5: .*glass differs from the glass on line 5" err.txt
check "the actual glass is written under the line number" [ -s glass-line-5.actual.txt ]
{ echo "at 1s"; echo "expect glass"; head -n 63 ref/work.txt; echo "........"; echo "wait 1s"; } > inline_short.scn
"$sim" run inline_short.scn > out.txt 2> err.txt
check "a short row in an inline glass exits 2" [ $? -eq 2 ]
check "the short row is named" grep -q "^inline_short.scn:2: .*line 64: 8 characters, expected 128" err.txt
{ echo "at 1s"; echo "expect glass"; head -n 10 ref/work.txt; } > inline_cut.scn
"$sim" run inline_cut.scn > out.txt 2> err.txt
check "a glass cut short at the end of the file exits 2" [ $? -eq 2 ]
check "the missing rows are named" grep -q "^inline_cut.scn:2: .*10 lines, expected 64" err.txt

# ---- other usage errors
"$sim" run missing.scn > /dev/null 2>&1
check "a missing scenario exits 2" [ $? -eq 2 ]
"$sim" run ok.scn --engine nonesuch > /dev/null 2>&1
check "an unknown engine exits 2" [ $? -eq 2 ]
"$sim" soak --hours 1 > /dev/null 2>&1
check "soak without a seed exits 2" [ $? -eq 2 ]

# ---- a command's --help is the usage, not a bad argument
for cmd in web run soak; do
    "$sim" $cmd --help > out.txt 2> err.txt
    check "$cmd --help exits 0" [ $? -eq 0 ]
    check "$cmd --help prints the usage" grep -q "amp_sim web \[--port N\]" out.txt
    check "$cmd --help tells no error" [ ! -s err.txt ]
done

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
