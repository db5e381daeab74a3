#!/usr/bin/env python3
"""Seeds one-line slips into the firmware, one at a time, and sees which tests catch each.

SLIPS below is the table: each slip is one line of one source file changed as a
developer could get it wrong (a divisor off by one, a bound without its minus,
a port left out of a reset). For each, a copy of the tree under build/mutants/
gets the slip, the optimised host build (the host tests, the scenarios on both
engines, the firmware image and the tests on it in emulation) is built and its
tests run; the slip is killed when the build or a test fails, and survived when
everything passes. A slip whose text is not found exactly once in its file no
longer applies (the code moved): the run fails until the table is mended.

The copies keep their builds between runs, so a run after the first rebuilds
only what the slips touch. Slots run side by side, each with its own copy.

Usage:
  scripts/mutants.py                 every slip; prints the table of results
  scripts/mutants.py --doc           the same, and rewrites the result block in docs/testing.md
  scripts/mutants.py --only NAME,..  the named slips only
  scripts/mutants.py --smoke         what CI runs: the table applies, docs/testing.md's block is this
                                     runner's, and the SMOKE slip is killed by the host tests
  scripts/mutants.py --list          the table, nothing run
"""

from __future__ import annotations

import argparse
import concurrent.futures
import dataclasses
import datetime
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
WORK = ROOT / "build" / "mutants"
DOC = ROOT / "docs" / "testing.md"
LAST = WORK / "last.json"  # the last full run's results, every failing test of each slip
PRESET = "host-release"
TEST_TIMEOUT_S = 300
# Not run on the copies: the web panel's browser test needs the npm packages
# installed in the tree and runs alone, which would hold the copies up in turn;
# the panel's firmware is the simulated board's, which the other tests cover.
ALWAYS_EXCLUDED = r"^amp_sim\.web$"


@dataclasses.dataclass(frozen=True)
class Slip:
    name: str
    module: str
    path: str
    old: str  # found exactly once in the file
    new: str  # what it becomes ("" drops it)


SLIPS = [
    # Readouts.
    Slip("current-full-scale", "readouts", "app/supply.cpp",
         "x = x / analog::ADC_MAX;", "x = x / 4096;"),
    Slip("detector-full-scale", "readouts", "app/power.cpp",
         "rawFor = static_cast<float>(adc_out[1] * analog::ADC_REF_V / analog::ADC_MAX);",
         "rawFor = static_cast<float>(adc_out[1] * analog::ADC_REF_V / (analog::ADC_MAX + 1));"),
    Slip("swr-from-one-watt", "readouts", "app/power.cpp",
         "currentPwr < 1.0f", "currentPwr <= 1.0f"),
    Slip("supply-register-count", "readouts", "acquisition/ina226.cpp",
         "(static_cast<float>(raw) * vbus_calibrate)", "(static_cast<float>(raw - 1u) * vbus_calibrate)"),
    Slip("rounding-half-up", "readouts", "acquisition/float_transform.cpp",
         "const float half = 0.5f / fm;", "const float half = 0.05f / fm;"),
    # Bands.
    Slip("band-step-wrap", "bands", "app/bands.cpp",
         "if (next > LAST_BAND) next = 0;", "if (next >= LAST_BAND) next = 0;"),
    Slip("band-data-last-code", "bands", "app/bands.cpp",
         "for (uint8_t code = 0; code <= LAST_BAND; ++code) {", "for (uint8_t code = 0; code < LAST_BAND; ++code) {"),
    Slip("start-band-ignores-band-data", "bands", "app/bands.cpp",
         "if (Settings_PA[SET_LPF_MODE] == 0 || !follow_band_data()) LPF_change_band();",
         "if (Settings_PA[SET_LPF_MODE] == 0 || follow_band_data()) LPF_change_band();"),
    # Attenuator.
    Slip("attenuator-sweep-top", "attenuator", "app/attenuator.cpp",
         "if (code > 62) direction = 1;", "if (code > 63) direction = 1;"),
    Slip("attenuator-16db-line", "attenuator", "app/attenuator.cpp",
         "LINE_Write(ATT_C16, code & 0x20u);", "LINE_Write(ATT_C16, code & 0x10u);"),
    # PTT.
    Slip("ptt-release-keeps-attenuation", "ptt", "board/main.cpp",
         "        att_data = 0;\n", ""),
    Slip("ptt-lamp-on-release", "ptt", "board/main.cpp",
         "LINE_SetActive(PTT_LED, false);", "LINE_SetActive(PTT_LED, true);"),
    Slip("work-step-band-while-keyed", "ptt", "app/work.cpp",
         "} else if (sel_work_param == 1 && flag_ptt_on != 1 && Settings_PA[SET_LPF_MODE] != 1) {",
         "} else if (sel_work_param == 1 && Settings_PA[SET_LPF_MODE] != 1) {"),
    # Start-up and the reset hook.
    Slip("reset-hook-skips-port-c", "start-up", "platform/stm32f103/stm32f103_regs.h",
         "APB2ENR_IOPBEN | APB2ENR_IOPCEN | APB2ENR_IOPDEN", "APB2ENR_IOPBEN | APB2ENR_IOPDEN"),
    Slip("reset-hook-leaves-dma-on", "start-up", "platform/stm32f103/startup.cpp",
         "    dma1().channel[0].CCR = 0u;\n", ""),
    Slip("ptt-irq-before-first-call", "start-up", "board/main.cpp",
         "    MX_SPI1_Init();\n", "    MX_SPI1_Init();\n    HAL_NVIC_EnableIRQ(PTT_IRQ);\n"),
    # I2C.
    Slip("recovery-eight-pulses", "i2c", "platform/stm32f103/hal_i2c.cpp",
         "constexpr uint32_t RECOVERY_PULSES = 9u;", "constexpr uint32_t RECOVERY_PULSES = 8u;"),
    Slip("sensor-search-last-address", "i2c", "acquisition/ina226.cpp",
         "constexpr uint8_t LAST_ADDRESS = 0x4F;", "constexpr uint8_t LAST_ADDRESS = 0x4E;"),
    Slip("sensor-half-transfer-reads", "i2c", "acquisition/ina226.cpp",
         "if (tx_status != HAL_OK || rx_status != HAL_OK) return NO_READING;",
         "if (tx_status != HAL_OK && rx_status != HAL_OK) return NO_READING;"),
    # SPI and the display.
    Slip("lcd-command-as-data", "spi-lcd", "display/gmg12864.cpp",
         "    LINE_Write(LCD_A0, false);\n", "    LINE_Write(LCD_A0, true);\n"),
    Slip("spi-no-wait-for-busy", "spi-lcd", "platform/stm32f103/hal_spi.cpp",
         "    while ((read(spi->SR) & SR_BSY) != 0u) {\n    }\n    finish(hspi);\n    return HAL_OK;",
         "    finish(hspi);\n    return HAL_OK;"),
    Slip("lcd-last-page", "spi-lcd", "display/gmg12864.cpp",
         "for (uint8_t page = 0; page < PAGES; ++page) {", "for (uint8_t page = 0; page < PAGES - 1; ++page) {"),
    # Font and text.
    Slip("glyph-advance", "text", "display/gmg12864.cpp",
         "chSpacing = static_cast<uint8_t>(width + 1);", "chSpacing = static_cast<uint8_t>(width + 2);"),
    Slip("cyrillic-code-page", "text", "display/include/display/cp1251.h",
         "return static_cast<int>(0xC0 + (cp - 0x0410));", "return static_cast<int>(0xC1 + (cp - 0x0410));"),
    Slip("zero-prints-nothing", "text", "display/text_format.cpp",
         "unsigned precision = 1;  // printf's default: at least one digit", "unsigned precision = 0;"),
    # ADC and its filter.
    Slip("median-off-centre", "adc", "acquisition/adc.cpp",
         "    return r[5];\n", "    return r[4];\n"),
    Slip("average-one-scan-short", "adc", "acquisition/adc.cpp",
         "static_cast<uint16_t>(sums[ch] / samples);", "static_cast<uint16_t>(sums[ch] / (samples + 1));"),
    Slip("lost-scan-one-tick-late", "adc", "acquisition/adc.cpp",
         "if (age >= ADC_SCAN_LOST_MS) end_adc_flag = 1;", "if (age > ADC_SCAN_LOST_MS) end_adc_flag = 1;"),
    # Menus.
    Slip("menu-last-row", "menus", "app/menu.cpp",
         "if (sel_param > LAST_ROW) sel_param = 0;", "if (sel_param >= LAST_ROW) sel_param = 0;"),
    Slip("menu-mode-while-keyed", "menus", "app/menu.cpp",
         "        if (BUT_press == BTN_MODE && flag_ptt_on != 1) {\n            PROG_state = MODE_CALIBRATE;",
         "        if (BUT_press == BTN_MODE) {\n            PROG_state = MODE_CALIBRATE;"),
    Slip("button-second-sample", "menus", "app/modes.cpp",
         "if (buttonClk == 2) BUT_press = b;", "if (buttonClk == 1) BUT_press = b;"),
    # Calibration.
    Slip("calibration-lower-bound", "calibration", "app/calibrate.cpp",
         "if (vbus_calibrate < -VBUS_LIMIT) vbus_calibrate = 0.0f;",
         "if (vbus_calibrate < VBUS_LIMIT) vbus_calibrate = 0.0f;"),
    Slip("calibration-step", "calibration", "app/calibrate.cpp",
         "constexpr float VBUS_STEP = 0.1f;", "constexpr float VBUS_STEP = 0.2f;"),
    Slip("calibration-current-full-scale", "calibration", "app/calibrate.cpp",
         "pin = pin / analog::ADC_MAX;", "pin = pin / (analog::ADC_MAX + 1);"),
]

# CI's one slip: the survivor that made this table, killed by the host tests
# alone, so the smoke needs neither the image nor the emulator.
SMOKE = "current-full-scale"
SMOKE_TARGETS = ["amp_tests"]
# The host tests; not the scenarios (their tool is not built) nor the
# placeholders ctest puts in for the test programs not built.
SMOKE_CTEST = ["-LE", "emu|mutants", "-E", r"^amp_sim\.|_NOT_BUILT$"]

BEGIN = "<!-- mutants: begin (scripts/mutants.py --doc writes this block) -->"
END = "<!-- mutants: end -->"


class TableError(Exception):
    pass


def show(text: str) -> str:
    """A slip's text on one line, for tables."""
    return " ".join(text.split()) or "(dropped)"


def change_of(slip: Slip) -> str:
    return f"{slip.path}: `{show(slip.old)}` → `{show(slip.new)}`"


def slipped(slip: Slip, root: pathlib.Path) -> tuple[str, str]:
    """The file's text as it is and with the slip; TableError when the slip does not apply."""
    original = (root / slip.path).read_text(encoding="utf-8")
    found = original.count(slip.old)
    if found != 1:
        raise TableError(f"slip {slip.name}: its text is found {found} times in {slip.path}, not once "
                         f"(the code moved: mend the table)\n    {slip.old!r}")
    return original, original.replace(slip.old, slip.new)


def check_table(root: pathlib.Path = ROOT) -> None:
    names = [s.name for s in SLIPS]
    doubles = sorted({n for n in names if names.count(n) > 1})
    if doubles:
        raise TableError(f"slips named twice: {', '.join(doubles)}")
    if SMOKE not in names:
        raise TableError(f"the smoke slip {SMOKE} is not in the table")
    problems = []
    for slip in SLIPS:
        try:
            slipped(slip, root)
        except (TableError, OSError) as e:
            problems.append(str(e))
    if problems:
        raise TableError("\n".join(problems))


# ---- the copies ---------------------------------------------------------------------------

def tree_files() -> list[str]:
    out = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"], cwd=ROOT,
                         capture_output=True, check=True).stdout
    return sorted(p for p in set(out.decode().split("\0"))
                  if p and "node_modules/" not in p and (ROOT / p).is_file())


def test_name(ctest_name: str) -> str:
    """A test's name without what gtest adds to a parameterised one ("  # GetParam() = ...")."""
    return ctest_name.split("  # ")[0].strip()


class Slot:
    """A copy of the tree with its own build, under build/mutants/NAME."""

    def __init__(self, name: str, jobs: int, log):
        self.dir = WORK / name
        self.src = self.dir / "src"
        self.build = self.src / "build" / PRESET
        self.jobs = jobs
        self.log = log

    def sync(self, files: list[str]) -> None:
        """The copy made equal to the tree; files left as they are keep their times, so builds stay incremental."""
        manifest = self.dir / "manifest"
        before = set(manifest.read_text().split("\n")) if manifest.exists() else set()
        for gone in before - set(files) - {""}:
            (self.src / gone).unlink(missing_ok=True)
        for rel in files:
            src, dst = ROOT / rel, self.src / rel
            data = src.read_bytes()
            if dst.exists() and dst.read_bytes() == data:
                continue
            dst.parent.mkdir(parents=True, exist_ok=True)
            dst.write_bytes(data)
            shutil.copymode(src, dst)
        manifest.write_text("\n".join(files))

    def run(self, cmd: list[str], timeout: float) -> subprocess.CompletedProcess:
        return subprocess.run(cmd, cwd=self.src, capture_output=True, text=True, errors="replace", timeout=timeout)

    def configure(self) -> None:
        if (self.build / "build.ninja").exists():
            return
        p = self.run(["cmake", "--preset", PRESET], 600)
        if p.returncode != 0:
            raise RuntimeError(f"{self.dir.name}: configure failed\n{p.stdout}{p.stderr}")

    def compile(self, targets: list[str]) -> tuple[bool, str]:
        cmd = ["cmake", "--build", str(self.build), "-j", str(self.jobs)]
        for t in targets:
            cmd += ["--target", t]
        p = self.run(cmd, 3600)
        return p.returncode == 0, p.stdout[-4000:] + p.stderr[-4000:]

    def image_tests(self) -> set[str]:
        """The tests on the firmware image (ctest's label emu)."""
        p = self.run(["ctest", "--test-dir", str(self.build), "-N", "-L", "emu"], 600)
        return {test_name(m.group(1)) for m in re.finditer(r"Test +#\d+: (.+)", p.stdout)}

    def test(self, ctest_args: list[str]) -> tuple[list[str], str]:
        """The tests that failed (empty: all passed)."""
        failed_log = self.build / "Testing" / "Temporary" / "LastTestsFailed.log"
        failed_log.unlink(missing_ok=True)
        p = self.run(["ctest", "--test-dir", str(self.build), "-j", str(self.jobs), "--timeout", str(TEST_TIMEOUT_S),
                      *(ctest_args or ["-LE", "mutants", "-E", ALWAYS_EXCLUDED])], 7200)
        failed = []
        if failed_log.exists():
            failed = [test_name(line.split(":", 1)[1]) for line in failed_log.read_text().splitlines()
                      if ":" in line]
        if p.returncode != 0 and not failed:
            raise RuntimeError(f"{self.dir.name}: ctest failed without failing a test\n{p.stdout[-3000:]}{p.stderr}")
        return sorted(failed), p.stdout


@dataclasses.dataclass
class Result:
    slip: Slip
    killers: list  # [test, kind] of each failing test; [["(build)", "build"]] when the build failed
    seconds: float

    @property
    def killed(self) -> bool:
        return bool(self.killers)


def try_slip(slot: Slot, slip: Slip, targets: list[str], ctest_args: list[str], image: set[str]) -> Result:
    t0 = time.monotonic()
    original, text = slipped(slip, slot.src)
    path = slot.src / slip.path
    path.write_text(text, encoding="utf-8")
    try:
        built, _ = slot.compile(targets)
        failed = slot.test(ctest_args)[0] if built else []
    finally:
        path.write_text(original, encoding="utf-8")
    killers = [[t, kind_of(t, image)] for t in failed] if built else [["(build)", "build"]]
    return Result(slip, killers, time.monotonic() - t0)


def run_slips(slips: list[Slip], slots: int, jobs: int, targets: list[str], ctest_args: list[str],
              slot_names: list[str]) -> list[Result]:
    files = tree_files()
    lock = threading.Lock()

    def log(msg: str) -> None:
        with lock:
            print(msg, flush=True)

    def prepare(name: str) -> Slot:
        slot = Slot(name, jobs, log)
        slot.src.mkdir(parents=True, exist_ok=True)
        slot.sync(files)
        slot.configure()
        built, out = slot.compile(targets)
        if not built:
            raise RuntimeError(f"{name}: the tree as it is does not build\n{out}")
        return slot

    def baseline(slot: Slot) -> None:
        # The tree as it is must pass in every copy, or its slips would look killed.
        failed, out = slot.test(ctest_args)
        if failed:
            raise RuntimeError(f"{slot.dir.name}: the tree as it is fails tests: " + ", ".join(failed) + "\n"
                               + out[-3000:])

    t0 = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(slots) as pool:
        ready = list(pool.map(prepare, slot_names[:slots]))
        log(f"mutants: {len(ready)} copies built in {time.monotonic() - t0:.0f} s")
        list(pool.map(baseline, ready))
    log(f"mutants: the tree as it is passes in each ({time.monotonic() - t0:.0f} s)")
    image = ready[0].image_tests()

    queue = list(slips)
    results: dict[str, Result] = {}

    def worker(slot: Slot) -> None:
        while True:
            with lock:
                if not queue:
                    return
                slip = queue.pop(0)
            r = try_slip(slot, slip, targets, ctest_args, image)
            results[slip.name] = r
            names = [t for t, _ in r.killers]
            log(f"  {'killed  ' if r.killed else 'SURVIVED'} {slip.name} ({r.seconds:.0f} s) "
                + (", ".join(names[:6]) + (f" and {len(names) - 6} more" if len(names) > 6 else "")))

    with concurrent.futures.ThreadPoolExecutor(len(ready)) as pool:
        list(pool.map(worker, ready))
    return [results[s.name] for s in slips]


# ---- the result block ---------------------------------------------------------------------

# Kinds of test, in the order the block counts them: on the simulated board
# (host), a scenario's glass and lines on the simulated board, on the
# firmware image in emulation (ctest's label emu, the scenarios' second
# engine among them), and the build itself (a slip that does not compile).
KINDS = ("host", "scenario", "image", "build")


def kind_of(test: str, image: set[str]) -> str:
    # The bench's typed tests run on either engine; the image's name it in their type.
    if test in image or test.endswith("::Emulator>"):
        return "image"
    return "scenario" if test.startswith("amp_sim.scenario.") else "host"


@dataclasses.dataclass
class Row:
    """One slip's line of the block: what the document keeps of a result."""
    name: str
    module: str
    change: str
    counts: dict  # kind -> failing tests of that kind
    shown: list   # a few of them, the first of each kind first

    def cells(self) -> list[str]:
        if not self.counts:
            return [f"`{self.name}`", self.module, self.change, "**survived**", ""]
        counts = ", ".join(f"{k} {self.counts[k]}" for k in KINDS if k in self.counts)
        return [f"`{self.name}`", self.module, self.change, f"killed ({counts})", ", ".join(self.shown)]


def row_of(r: Result) -> Row:
    counts: dict = {}
    for _, kind in r.killers:
        counts[kind] = counts.get(kind, 0) + 1
    firsts = [next(t for t, kind in r.killers if kind == k) for k in KINDS if k in counts]
    shown = firsts + [t for t, _ in r.killers if t not in firsts][: max(0, 4 - len(firsts))]
    return Row(r.slip.name, r.slip.module, change_of(r.slip), counts, shown)


def render(rows: list[Row], date: str, commit: str, minutes: float) -> str:
    killed = sum(1 for r in rows if r.counts)
    lines = [BEGIN,
             f"Last full run: {date}, commit {commit}, {len(rows)} slips: {killed} killed, "
             f"{len(rows) - killed} survived; {minutes:.1f} minutes.",
             "",
             "| Slip | Module | Change | Result | Killed by (a few) |",
             "|---|---|---|---|---|"]
    lines += ["| " + " | ".join(c.replace("|", "\\|") for c in row.cells()) + " |" for row in rows]
    lines.append(END)
    return "\n".join(lines)


HEAD_RE = re.compile(r"Last full run: (\d{4}-\d\d-\d\d), commit ([0-9a-f]{7,40}), (\d+) slips: (\d+) killed, "
                     r"(\d+) survived; (\d+\.\d) minutes\.")
COUNT_RE = re.compile(r"(" + "|".join(KINDS) + r") (\d+)")


def parse(block: str) -> tuple[list[Row], str, str, float]:
    lines = block.split("\n")
    m = HEAD_RE.fullmatch(lines[1]) if len(lines) > 1 else None
    if not m:
        raise TableError(f"{DOC.name}: the block's first line is not the runner's: {lines[1:2]}")
    rows = []
    for line in lines[5:-1]:
        # Cells are joined by " | "; a pipe inside one is written "\|", so never follows a space.
        cells = [c.replace("\\|", "|") for c in line[2:-2].split(" | ")]
        if not (line.startswith("| ") and line.endswith(" |")) or len(cells) != 5:
            raise TableError(f"{DOC.name}: not a row of the runner's: {line}")
        name, module, change, result, by = cells
        counts = {k: int(n) for k, n in COUNT_RE.findall(result)} if result.startswith("killed") else {}
        rows.append(Row(name.strip("`"), module, change, counts, by.split(", ") if by else []))
    return rows, m.group(1), m.group(2), float(m.group(6))


def doc_block(text: str) -> str:
    if text.count(BEGIN) != 1 or text.count(END) != 1:
        raise TableError(f"{DOC.name}: no single result block ({BEGIN} ... {END})")
    return text[text.index(BEGIN):text.index(END) + len(END)]


def check_doc() -> None:
    """docs/testing.md's block is what this runner writes, for the table as it stands, every slip killed."""
    block = doc_block(DOC.read_text(encoding="utf-8"))
    rows, date, commit, minutes = parse(block)
    if render(rows, date, commit, minutes) != block:
        raise TableError(f"{DOC.name}: the result block is not in the runner's format (run scripts/mutants.py --doc)")
    want = [(s.name, s.module, change_of(s)) for s in SLIPS]
    have = [(r.name, r.module, r.change) for r in rows]
    if have != want:
        stale = sorted(set(want) ^ set(have))
        raise TableError(f"{DOC.name}: the result block is not the table's (run scripts/mutants.py --doc); "
                         f"differs at: {', '.join(n for n, _, _ in stale) or 'the order'}")
    survivors = [r.name for r in rows if not r.counts]
    if survivors:
        raise TableError(f"{DOC.name}: slips survived the last full run: {', '.join(survivors)}")


def write_doc(results: list[Result], minutes: float) -> None:
    commit = subprocess.run(["git", "rev-parse", "--short=12", "HEAD"], cwd=ROOT, capture_output=True, text=True,
                            check=True).stdout.strip()
    date = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d")
    text = DOC.read_text(encoding="utf-8")
    block = render([row_of(r) for r in results], date, commit, minutes)
    DOC.write_text(text.replace(doc_block(text), block), encoding="utf-8")


# ---- main ---------------------------------------------------------------------------------

def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--only", help="comma-separated slip names")
    ap.add_argument("--doc", action="store_true", help="rewrite the result block of docs/testing.md (all slips)")
    ap.add_argument("--smoke", action="store_true", help="CI's check: table, block and the smoke slip")
    ap.add_argument("--list", action="store_true", help="print the table, run nothing")
    ap.add_argument("--slots", type=int, default=max(1, (os.cpu_count() or 1) // 5), help="copies side by side")
    args = ap.parse_args()
    cores = os.cpu_count() or 1

    try:
        check_table()
        if args.list:
            for s in SLIPS:
                print(f"{s.name:34} {s.module:12} {change_of(s)}")
            return 0
        if args.smoke:
            check_doc()
            print(f"mutants: {len(SLIPS)} slips apply; {DOC.relative_to(ROOT)} holds the runner's block")
            (r,) = run_slips([s for s in SLIPS if s.name == SMOKE], 1, cores, SMOKE_TARGETS, SMOKE_CTEST, ["smoke"])
            if not r.killed:
                print(f"mutants: the smoke slip {SMOKE} SURVIVED the host tests")
                return 1
            print(f"mutants: the smoke slip {SMOKE} is killed by {', '.join(t for t, _ in r.killers)}")
            return 0
        slips = SLIPS
        if args.only:
            names = args.only.split(",")
            unknown = [n for n in names if n not in {s.name for s in SLIPS}]
            if unknown:
                raise TableError(f"no such slips: {', '.join(unknown)}")
            slips = [s for s in SLIPS if s.name in names]
        if args.doc and args.only:
            raise TableError("--doc records a full run: not with --only")
        slots = max(1, min(args.slots, len(slips)))
        t0 = time.monotonic()
        results = run_slips(slips, slots, max(1, cores // slots), [], [],
                            [f"slot-{i}" for i in range(slots)])
        minutes = (time.monotonic() - t0) / 60
    except TableError as e:
        print(f"mutants: {e}", file=sys.stderr)
        return 1

    if not args.only:
        LAST.write_text(json.dumps([{"slip": r.slip.name, "seconds": round(r.seconds), "killers": r.killers}
                                    for r in results], indent=1))
    rows = [row_of(r) for r in results]
    for row in rows:
        cells = row.cells()
        print(f"{row.name:34} {cells[3]:38} {cells[4]}")
    survived = [r.slip.name for r in results if not r.killed]
    print(f"\nmutants: {len(results)} slips, {len(results) - len(survived)} killed, {len(survived)} survived "
          f"({', '.join(survived) or 'none'}); {minutes:.1f} minutes")
    if args.doc:
        write_doc(results, minutes)
        print(f"mutants: {DOC.relative_to(ROOT)} rewritten")
    return 1 if survived else 0


if __name__ == "__main__":
    sys.exit(main())
