#!/usr/bin/env python3
"""Runs, in a smoke form, every command the documents show a user.

The commands are taken from the documents themselves: every line of every
```sh block in README.md and docs/. Each must match one rule of RULES below,
which says how CI runs it (as it stands, shortened, in a pseudo-terminal, as
a server that is fetched and stopped, or as a command that must fail for want
of a board); a documented command no rule covers fails the check, and so does
a rule no document uses any more. A command that stops working therefore
fails CI, whichever document shows it.

Two of the README's other promises are held here too: its package lists are
scripts/install-deps.sh's, and the release folder is its table of release
files, with FLASHING.md giving its flashing commands.

Usage: scripts/doc_commands.py [--list] [--only REGEX]
"""

from __future__ import annotations

import argparse
import dataclasses
import fcntl
import os
import pathlib
import pty
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import termios
import time
import urllib.request

import published  # beside this script: the README's sections, the release image's name

ROOT = pathlib.Path(__file__).resolve().parent.parent
SCRATCH = ROOT / "build" / "doc-commands"   # what the commands write goes here, not into the tree


@dataclasses.dataclass
class Rule:
    pattern: str                 # matched (re.fullmatch) against the documented command
    kind: str                    # run | fail | pty | serve | static | covered
    why: str = ""                # for fail/covered: what is expected or who runs it
    subs: tuple = ()             # (regex, replacement) applied before running: the smoke form
    expect: str = ""             # a regex the output must contain (fail: the tool's own message)
    timeout: float = 120.0
    same_as: str = ""            # run: a regex whose group 1 names the committed folder the command
                                 # writes; the files it writes under SCRATCH/<folder> must equal those
    stage: int = 1               # 0 builds first, then the rest in document order
    check: object = None         # run: a function () -> list of problems, run after the command passed


AMP_SIM = r"build/host(-release)?/tools/amp_sim/amp_sim"
NO_PROBE = r"open failed|No ST-?Link|unable to find|Error: .*(adapter|stlink|ST-Link)"

# How CI runs each kind of documented command. Shortened forms keep the command's
# own options and only make the run small (a few virtual minutes, a small range).
RULES = [
    Rule(r"\./build\.sh test", "covered", why="this very run is ./build.sh test"),
    Rule(r"cmake --workflow --preset host", "covered", why="./build.sh test runs this workflow"),
    Rule(r"ctest --test-dir build/host(-release)?( -L \w+)? --output-on-failure", "covered",
         why="./build.sh test runs every test: the host build's, and the image's in the optimised build"),
    # After ./build.sh test's own firmware build, so nothing relinks: the table comes all the same.
    Rule(r"\./build\.sh firmware", "run", stage=0, timeout=600,
         expect=r"Memory use of amp_controller\.elf:\n.*Region.*\n +FLASH +\d+ +65536 .*\n +RAM +\d+ +20480 "),
    # The mutation run in its smoke form (the table, the documented block and one slip) is a ctest test.
    Rule(r"\./build\.sh mutants", "covered", why="ctest runs its smoke form (mutants.smoke)"),
    Rule(r"cmake --workflow --preset fuzz", "covered",
         why="the host tests run this workflow (amp_sim.fuzz): each fuzzer a fixed number of runs"),
    Rule(r"build/fuzz/tools/amp_sim/fuzz/fuzz_(scenario|requests) -max_total_time=\d+ "
         r"build/fuzz/tools/amp_sim/fuzz/found-\1 tools/amp_sim/fuzz/corpus/\1", "run",
         subs=((r"-max_total_time=\d+", "-runs=2000"),), timeout=300),
    Rule(r"cmake --preset (host-release|firmware)( .*)?( && cmake --build [^ ]+( --target \w+)?)?", "run",
         stage=0, timeout=1200),
    Rule(r"cmake --build build/[\w-]+( --target \w+)?", "run", stage=0, timeout=1200),
    Rule(AMP_SIM + r" run (scenarios|docs)/\S+\.scn --out (\S+)( --engine emulator)?", "run",
         subs=((r"--out (\S+)", lambda m: "--out " + str(SCRATCH / m.group(1))),),
         same_as=r"--out (\S+)", timeout=900),
    Rule(AMP_SIM + r" run scenarios/\S+\.scn( --engine emulator)?", "run", timeout=900,
         subs=((r"$", " --out " + str(SCRATCH / "run")),)),   # not beside the scenario, in the tree
    Rule(AMP_SIM + r" live", "pty", timeout=60),
    Rule(AMP_SIM + r" web( --port \d+| --engine emulator| --bind [\d.]+)*", "serve", timeout=60),
    Rule(AMP_SIM + r" web --scenario s\.scn", "serve", timeout=60,
         subs=((r"s\.scn$", "scenarios/demo.scn"),)),
    # The static page: built, then served by a plain static file server.
    Rule(r"\./build\.sh web", "run", stage=0, timeout=1800),
    Rule(r"python3 -m http\.server --bind 127\.0\.0\.1 --directory build/web \d+", "static", timeout=60),
    Rule(AMP_SIM + r" soak --hours \d+ --seed \d+", "run",
         subs=((r"--hours \d+", "--hours 0.05"),), timeout=300),
    Rule(AMP_SIM + r" bench( --seconds \d+)?( --transmit)?( --engine emulator)?", "run",
         subs=((r" --seconds \d+", ""), (r"bench", "bench --seconds 2")), timeout=300),
    Rule(r"build/host-release/tools/float_check/float_check --threads \d+", "run",
         subs=((r"$", " --first 3f800000 --count 200000"),), timeout=300),
    Rule(r"build/host/tools/pictures/amp_pictures_tool docs (docs/\S+)", "run",
         subs=((r" (docs/\S+)$", lambda m: " " + str(SCRATCH / m.group(1))),), same_as=r" (docs/\S+)$"),
    Rule(r"build/host/tools/pictures/amp_pictures_tool render \S+\.txt \S+\.png", "run",
         subs=((r"\S+\.png$", str(SCRATCH / "render.png")),)),
    Rule(r"build/host/tools/emu/amp_emu figures", "covered",
         why="./build.sh test runs it, from the optimised build, against budget.txt"),
    Rule(r"build/host-release/tools/emu/amp_emu loader --pty", "covered",
         why="ctest --preset emu runs it with stm32flash on its pseudo-terminal (emu.stm32flash)"),
    Rule(r"build/host/tools/emu/amp_emu( --image \S+)? (boot( \d+)?|figures)", "run",
         subs=((r"--image other\.elf", "--image build/firmware/amp_controller.elf"),), timeout=300),
    Rule(r"node tools/amp_sim/web/test/screenshot\.mjs " + AMP_SIM + r" \S+\.png \S+\.png", "run",
         subs=((r"\S+\.png \S+\.png$", f"{SCRATCH / 'web_panel.png'} {SCRATCH / 'web_panel_phone.png'}"),),
         timeout=180),
    Rule(r"node tools/amp_sim/web/test/static_screenshot\.mjs build/web \S+\.png \S+\.png", "run",
         subs=((r"\S+\.png \S+\.png$", f"{SCRATCH / 'static_page.png'} {SCRATCH / 'static_page_phone.png'}"),),
         timeout=180),
    Rule(r"node tools/amp_sim/web/test/flasher_screenshot\.mjs build/web \S+\.png \S+\.png", "run",
         subs=((r"\S+\.png \S+\.png$", f"{SCRATCH / 'flasher.png'} {SCRATCH / 'flasher_phone.png'}"),),
         timeout=180),
    # The browser test under load: two runs of one subtest, under the same load.
    Rule(r"node tools/amp_sim/web/test/under_load\.mjs --runs \d+ amp_sim\.web", "run",
         subs=((r"--runs \d+", "--runs 2"), (r"$", " -- '--test-name-pattern=^after power-up'")),
         expect=r"under_load: 2 of 2 runs passed, 0 failed", timeout=300),
    # Commands that need a board: they must get as far as looking for it and stop with
    # the tool's own message, not hang and not fail on their command line.
    # Stage 0: it also installs the flashing and debugging tools the commands below use.
    Rule(r"\./build\.sh debug", "fail", why="no ST-Link here", timeout=600, stage=0,
         expect=r"OpenOCD stopped \(ST-Link connected\? board powered\?\)"),
    Rule(r"openocd( -c \"[^\"]*\")? -f interface/stlink\.cfg( -c \"[^\"]*\")? -f target/stm32f1x\.cfg( -c \"[^\"]*\")?",
         "fail", why="no ST-Link here", expect=NO_PROBE, timeout=60),
    Rule(r"gdb-multiarch -q build/[\w-]+/amp_controller\.elf( -ex \"[^\"]*\")+", "fail",
         why="no OpenOCD listening", subs=((r"^gdb-multiarch -q", "gdb-multiarch -batch -q"),),
         expect=r"Connection refused|:3333", timeout=60),
    Rule(r"st-info --probe", "run", why="no ST-Link here: it finds none", timeout=60),
    Rule(r"st-flash --reset write build/firmware/amp_controller\.bin 0x08000000", "fail",
         why="no ST-Link here", expect=r"[Cc]ouldn't find any ST-Link|No ST-?LINK|Found 0 stlink", timeout=60),
    Rule(r"stm32flash -b \d+ -w build/firmware/amp_controller\.bin -v -g 0x08000000 /dev/tty\w+", "fail",
         why="no serial adapter here", expect=r"Failed to open port", timeout=60),
    # The release, made under build/ (the tree may have changes while a developer tests it),
    # and what a builder does with its files.
    Rule(r"\./build\.sh release", "run", stage=0, timeout=900,
         subs=((r"$", " --allow-dirty --out " + str(SCRATCH / "dist")),), check=lambda: release_problems()),
    Rule(r"sha256sum -c SHA256SUMS", "run", subs=((r"^", f"cd {SCRATCH / 'dist'} && "),)),
    Rule(r"st-flash --reset write amp_controller-[\w.+-]+\.bin 0x08000000", "fail", why="no ST-Link here",
         subs=((r"amp_controller-\S+\.bin", str(SCRATCH / "dist") + "/amp_controller-*.bin"),),
         expect=r"[Cc]ouldn't find any ST-Link|No ST-?LINK|Found 0 stlink", timeout=60),
    Rule(r"st-flash read version\.bin 0x080000EC 48 && strings version\.bin", "fail", why="no ST-Link here",
         subs=((r"version\.bin(.*)version\.bin", lambda m: f"{SCRATCH / 'version.bin'}{m.group(1)}{SCRATCH / 'version.bin'}"),),
         expect=r"[Cc]ouldn't find any ST-Link|No ST-?LINK|Found 0 stlink", timeout=60),
    Rule(r"arm-none-eabi-strings build/firmware/amp_controller\.bin \| grep amp_controller", "run"),
]


@dataclasses.dataclass
class Command:
    text: str
    places: list


def documents() -> list[pathlib.Path]:
    listed = subprocess.run(["git", "ls-files", "README.md", "docs/*.md", "docs/**/*.md", "*.md"],
                            cwd=ROOT, capture_output=True, text=True, check=True).stdout.split()
    return [ROOT / p for p in sorted(set(listed))]


def strip_comment(line: str) -> str:
    quote = None
    for i, c in enumerate(line):
        if quote:
            quote = None if c == quote else quote
        elif c in "\"'":
            quote = c
        elif c == "#" and (i == 0 or line[i - 1].isspace()):
            return line[:i].rstrip()
    return line.rstrip()


def sh_block_lines(text: str):
    """(line number, command) for each command of a Markdown text's sh blocks, comments
    stripped and continued lines joined."""
    in_sh, pending, start = False, "", 0
    for n, raw in enumerate(text.splitlines(), 1):
        line = raw.strip()
        if line.startswith("```"):
            in_sh = not in_sh and line[3:].strip() in ("sh", "bash", "shell")
            continue
        if not in_sh:
            continue
        if not pending:
            start = n
        if line.endswith("\\"):
            pending += line[:-1].strip() + " "
            continue
        cmd = " ".join(strip_comment(pending + line).split())
        pending = ""
        if cmd:
            yield start, cmd


def commands() -> list[Command]:
    found: dict[str, Command] = {}
    for doc in documents():
        for start, text in sh_block_lines(doc.read_text(encoding="utf-8")):
            found.setdefault(text, Command(text, [])).places.append(f"{doc.relative_to(ROOT)}:{start}")
    return list(found.values())


def package_list_problems() -> list[str]:
    """The README's package lists against scripts/install-deps.sh --list: one bullet a group."""
    def listed(group):
        out = subprocess.run([str(ROOT / "scripts" / "install-deps.sh"), "--list", group],
                             capture_output=True, text=True, check=True).stdout
        return set(out.split())
    bullets = re.findall(r"^- `\./build\.sh (\w+)`[^:]*:(.*?)(?=^\S|\Z)",
                         published.readme_section("The two commands"), re.S | re.M)
    names = [set(re.findall(r"`([^`\s]+)`", body)) for _, body in bullets]
    if [cmd for cmd, _ in bullets] != ["firmware", "test", "test"]:
        return [f"the section's bullets are for {[cmd for cmd, _ in bullets]}, "
                "not firmware, test, and test's flashing tools"]
    groups = {"firmware": listed("firmware"), "test (besides the firmware's)": listed("test") - listed("firmware"),
              "flashing and debugging": listed("flash")}
    problems = []
    for (group, script), readme in zip(groups.items(), names):
        if script - readme:
            problems.append(f"{group}: README.md does not name {', '.join(sorted(script - readme))}")
        if readme - script:
            problems.append(f"{group}: README.md names {', '.join(sorted(readme - script))}, "
                            "which scripts/install-deps.sh does not install")
    return problems


def release_problems() -> list[str]:
    """The release folder against what the README promises of it: its table of files lists every
    file of the folder, and the flashing guide gives the README's flashing commands."""
    dist = SCRATCH / "dist"
    flashing = (dist / "FLASHING.md").read_text(encoding="utf-8")
    version = re.search(r"^# Flashing amp_controller (\S+)$", flashing, re.M).group(1)
    problems = []
    rows = re.findall(r"^\| `([^`]+)` \|", published.readme_section("Download and flash"), re.M)
    table = {r.replace("VERSION", version) for r in rows}
    present = {p.name + ("/" if p.is_dir() else "") for p in dist.iterdir()}
    problems += [f"README.md's table of release files lists {f}, which the release does not hold"
                 for f in sorted(table - present)]
    problems += [f"the release holds {f}, which README.md's table of release files does not list"
                 for f in sorted(present - table)]
    # The README's commands on the build's files are the guide's on the release's files.
    build_name, release_name = "build/firmware/amp_controller.", f"amp_controller-{version}."
    readme = [c.replace(build_name, release_name) for _, c in sh_block_lines(published.readme_section("Flashing"))]
    guide = [c for _, c in sh_block_lines(flashing)]
    problems += [f"FLASHING.md does not give the README's flashing command: {c}" for c in readme if c not in guide]
    problems += [f"FLASHING.md flashes with a command the README does not give: {c}" for c in guide
                 if re.match(r"(openocd|stm32flash|st-flash --reset write) ", c) and c not in readme]
    # The static page links the image by the name the release gives it.
    if not (dist / published.image_name(version)).exists():
        problems.append(f"scripts/published.py links the image as {published.image_name(version)}, "
                        "which the release does not hold")
    return problems


def apply_subs(rule: Rule, text: str) -> str:
    for pattern, repl in rule.subs:
        text = re.sub(pattern, repl, text, count=1)
    return text


def run_plain(rule: Rule, cmd: str) -> tuple[bool, str]:
    try:
        p = subprocess.run(["bash", "-c", cmd], cwd=ROOT, stdin=subprocess.DEVNULL, capture_output=True,
                           text=True, errors="replace", timeout=rule.timeout, start_new_session=True)
    except subprocess.TimeoutExpired:
        return False, f"still running after {rule.timeout:.0f} s"
    out = p.stdout + p.stderr
    if rule.kind == "fail":
        if p.returncode == 0:
            return False, "exit 0 where it must stop for want of hardware\n" + out
        if not re.search(rule.expect, out):
            return False, f"exit {p.returncode} without the expected message /{rule.expect}/\n" + out
        return True, ""
    if p.returncode != 0:
        return False, f"exit {p.returncode}\n" + out
    if rule.expect and not re.search(rule.expect, out):
        return False, f"exit 0 without the expected output /{rule.expect}/\n" + out
    return True, ""


def run_pty(rule: Rule, cmd: str) -> tuple[bool, str]:
    """Starts the command on a 200x50 pseudo-terminal (room for any panel), lets it draw, then types q."""
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(ROOT)
        os.environ["TERM"] = "xterm-256color"
        os.execvp("bash", ["bash", "-c", cmd])
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 200, 0, 0))
    seen = b""
    deadline = time.monotonic() + rule.timeout
    quit_at = time.monotonic() + 2.0
    sent = False
    status = None
    while time.monotonic() < deadline:
        if not sent and time.monotonic() >= quit_at:
            os.write(fd, b"q")
            sent = True
        ready, _, _ = select.select([fd], [], [], 0.1)
        if ready:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                chunk = b""
            seen += chunk
        done, st = os.waitpid(pid, os.WNOHANG)
        if done:
            status = st
            break
    os.close(fd)
    if status is None:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        return False, f"did not quit on 'q' within {rule.timeout:.0f} s"
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        return False, f"exit {code}\n" + seen.decode("utf-8", "replace")[-2000:]
    if len(seen) < 1000:
        return False, "drew almost nothing before quitting:\n" + seen.decode("utf-8", "replace")
    return True, ""


def serve_and_fetch(rule: Rule, cmd: str, fetches, env=None) -> tuple[bool, str]:
    """Starts a server, waits for the address it prints, fetches each path and looks for its needle
    in the answer's start, then stops it with Ctrl-C: it must exit 0."""
    p = subprocess.Popen(["bash", "-c", "exec " + cmd], cwd=ROOT, stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
    out, port = "", None
    deadline = time.monotonic() + rule.timeout
    try:
        while port is None and time.monotonic() < deadline and p.poll() is None:
            if select.select([p.stdout], [], [], 0.2)[0]:
                out += os.read(p.stdout.fileno(), 65536).decode("utf-8", "replace")
            m = re.search(r"http://[\d.]+:(\d+)/", out)
            port = int(m.group(1)) if m else None
        if port is None:
            return False, "printed no address:\n" + out
        for path, needle in fetches:
            with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=20) as r:
                body = r.read()
                if r.status != 200 or needle not in body[:100000]:
                    return False, f"GET {path}: {r.status}, no {needle!r} in the answer"
        p.send_signal(signal.SIGINT)
        code = p.wait(timeout=20)
        return (code == 0), f"exit {code} after Ctrl-C\n{out}"
    except Exception as e:  # noqa: BLE001 - any failure of the smoke run is the finding
        return False, f"{type(e).__name__}: {e}\n{out}"
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()


def run_static(rule: Rule, cmd: str) -> tuple[bool, str]:
    """Starts the static server on a free port, fetches the page and its module, stops it with Ctrl-C."""
    cmd = re.sub(r" \d+$", " 0", cmd)      # the documented port may be taken on this machine
    return serve_and_fetch(rule, cmd, (("/", b"amp_panel.js"), ("/amp_panel.wasm", b"\0asm")),
                           env={**os.environ, "PYTHONUNBUFFERED": "1"})


def run_serve(rule: Rule, cmd: str) -> tuple[bool, str]:
    """Starts the server, fetches the page and the state from it, stops it with Ctrl-C."""
    if "--port" not in cmd:
        cmd += " --port 0"          # the documented default port may be taken on this machine
    return serve_and_fetch(rule, cmd, (("/", b"<html"), ("/api/state", b"glass")))


def compare_out(rule: Rule, documented: str) -> tuple[bool, str]:
    """The files the command wrote under SCRATCH against the committed ones it would have rewritten."""
    m = re.search(rule.same_as, documented)
    committed, written = ROOT / m.group(1), SCRATCH / m.group(1)
    differ = [f.name for f in sorted(written.iterdir())
              if (committed / f.name).exists() and (committed / f.name).read_bytes() != f.read_bytes()]
    if differ:
        return False, (f"the committed files in {m.group(1)} differ from what the documented command makes now: "
                       f"{', '.join(differ)} (run it as documented and commit the result)")
    return True, ""


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--list", action="store_true", help="list the commands and their rules, run nothing")
    ap.add_argument("--only", help="run only the commands matching this regex")
    args = ap.parse_args()

    cmds = commands()
    plan, failures = [], []
    used = set()
    for c in cmds:
        rule = next((r for r in RULES if re.fullmatch(r.pattern, c.text)), None)
        if rule is None:
            failures.append((c, "no rule says how to run this documented command: add one to RULES"))
            continue
        used.add(rule.pattern)
        plan.append((c, rule))
    for r in RULES:
        if r.pattern not in used:
            failures.append((Command(r.pattern, ["RULES"]), "no document shows a command for this rule any more"))

    # The README's package lists are the install script's.
    failures += [(Command("README.md: the packages of the two commands", ["README.md"]), why)
                 for why in package_list_problems()]

    plan.sort(key=lambda cr: cr[1].stage)   # stable: document order within a stage
    if args.only:
        plan = [(c, r) for c, r in plan if re.search(args.only, c.text)]
    if SCRATCH.exists() and not args.list:
        shutil.rmtree(SCRATCH)
    SCRATCH.mkdir(parents=True, exist_ok=True)

    passed = 0
    for c, rule in plan:
        cmd = apply_subs(rule, c.text)
        where = ", ".join(c.places)
        if args.list or rule.kind == "covered":
            print(f"{'list' if args.list else 'covered'}  {c.text}\n         {where}  [{rule.kind}] {rule.why}")
            if rule.kind == "covered" and not args.list:
                passed += 1
            continue
        t0 = time.monotonic()
        runner = {"run": run_plain, "fail": run_plain, "pty": run_pty, "serve": run_serve, "static": run_static}[rule.kind]
        ok, why = runner(rule, cmd)
        if ok and rule.same_as:
            ok, why = compare_out(rule, c.text)
        if ok and rule.check:
            problems = rule.check()
            ok, why = not problems, "\n".join(problems)
        took = time.monotonic() - t0
        print(f"{'ok  ' if ok else 'FAIL'}  {c.text}\n      {where}  [{rule.kind}, {took:.1f} s]"
              + ("" if cmd == c.text else f" as: {cmd}"), flush=True)
        if ok:
            passed += 1
        else:
            failures.append((c, why))
    for c, why in failures:
        print(f"\nFAIL {c.text}\n     {', '.join(c.places)}\n     " + why.strip().replace("\n", "\n     "))
    if not args.list:
        print(f"\ndocumented commands: {passed} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
