#!/bin/sh
# Debian's stm32flash, a widely used client of the ROM loader's protocol,
# against the emulated loader on a pseudo-terminal (`amp_emu loader --pty`):
# it reads the chip's ID, erases, writes the image's .bin, verifies it and
# starts it, and the started image shows a cold start's glass and output
# lines; it reads the image back; and a readout-protected chip refuses reads
# and writes as stm32flash expects of the part until the protection is
# removed (which erases the flash). A pseudo-terminal has no parity, so
# stm32flash runs with 8n1 here; the chip itself wants 8e1.
# Usage: stm32flash_test.sh AMP_EMU IMAGE_DIR WORK_DIR
set -u
emu=$1
elf=$2/amp_controller.elf
bin=$2/amp_controller.bin
work=$3
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
failures=0
size=$(wc -c < "$bin")

check() {  # check DESCRIPTION CONDITION...
    what=$1
    shift
    if "$@"; then
        echo "ok: $what"
    else
        echo "FAILED: $what"
        failures=$((failures + 1))
    fi
}

# start_loader NAME [LOADER ARGUMENTS]: the chip with BOOT0 high; sets $pty and $pid.
start_loader() {
    name=$1
    shift
    "$emu" --image "$elf" loader --pty --idle 20 --check-cold-start "$@" > "$name.loader" 2>&1 &
    pid=$!
    pty=
    for _ in $(seq 100); do
        pty=$(sed -n 's/^loader: \(\/dev\/.*\)$/\1/p' "$name.loader")
        [ -n "$pty" ] && return 0
        sleep 0.05
    done
    echo "FAILED: the loader printed no device ($name)"
    cat "$name.loader"
    exit 1
}

# flash OUTPUT [STM32FLASH ARGUMENTS]: stm32flash on the loader; its exit status.
flash() {
    out=$1
    shift
    timeout 60 stm32flash -m 8n1 -b 115200 "$@" "$pty" > "$out" 2>&1
}

# finish NAME: the loader's exit status once its Go has run the image.
finish() {
    wait "$pid"
}

# ---- a new board: ID, erase, write, verify, Go; the image runs as from a cold start
start_loader new
flash id.out
check "stm32flash reads the chip's ID" grep -q "Device ID    : 0x0410" id.out
flash write.out -w "$bin" -v -g 0x08000000
check "stm32flash writes and verifies the image" grep -q "Wrote and verified address 0x0800" write.out
check "stm32flash starts it" grep -q "Starting execution at address 0x08000000... done." write.out
finish new
check "the started image shows a cold start's glass and output lines" \
    grep -q "^loader: the glass and output lines of a cold start$" new.loader
echo "stm32flash -w -v -g, $size image bytes:"
grep "^loader: host" new.loader

# ---- read-back equals the image
start_loader readback --flash "$bin"
check "stm32flash reads the image back" flash read.out -r back.bin -S "0x08000000:$size"
check "the read-back equals the image" cmp -s back.bin "$bin"
flash go.out -g 0x08000000
finish readback
check "a Go after the read-back starts the image" grep -q "^loader: Go 0x08000000$" readback.loader

# ---- readout protection
start_loader protected --flash "$bin" --read-protected
if flash p-read.out -r p-back.bin -S 0x08000000:64; then protected_read=1; else protected_read=0; fi
check "a protected chip refuses the read" [ "$protected_read" = 0 ]
check "stm32flash names the refused read" grep -q "Got NACK from device on command 0x11" p-read.out
if flash p-write.out -w "$bin" -v; then protected_write=1; else protected_write=0; fi
check "a protected chip refuses the erase before a write" [ "$protected_write" = 0 ]
check "stm32flash names the refused erase" grep -q "Got NACK from device on command 0x43" p-write.out
check "stm32flash removes the protection (-k)" flash p-unprotect.out -k
check "and reads again" flash p-erased.out -r p-erased.bin -S 0x08000000:1024
check "removing the protection erased the flash" \
    sh -c '[ "$(od -An -v -tx1 p-erased.bin | tr -d " \n" | tr -d f)" = "" ]'
check "stm32flash sets the protection (-j)" flash p-protect.out -j
if flash p-read2.out -r p-back.bin -S 0x08000000:64; then protected_read=1; else protected_read=0; fi
check "the protection set by -j refuses reads" [ "$protected_read" = 0 ]
flash p-unprotect2.out -k
check "after -k stm32flash writes, verifies and starts the image" flash p-write2.out -w "$bin" -v -g 0x08000000
finish protected
check "that image shows a cold start's glass and output lines" \
    grep -q "^loader: the glass and output lines of a cold start$" protected.loader

if [ "$failures" -ne 0 ]; then
    for f in *.out *.loader; do
        echo "---- $f"
        tr '\r' '\n' < "$f" | tail -20
    done
    exit 1
fi
