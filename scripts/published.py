#!/usr/bin/env python3
"""What a release and the static page say about where they come from.

  published.py build-page OUT     build.html: the README's section on building,
                                  rendered, with links to the repository and to
                                  the release image of the same version
  published.py guide-link         the flashing guide's line on the bring-up guide

The repository's address is origin's (git remote get-url origin), when that is
a web address (the hosted CI's checkout sets it so); a clone without one says
so instead of linking. AMP_REPOSITORY, AMP_VERSION and AMP_COMMIT stand in for
git where the sources are a copy outside it (the release's build of the page).
"""

from __future__ import annotations

import html
import os
import pathlib
import re
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent


def web_address(url: str) -> str | None:
    """origin's URL as the repository's web address, or None for a path or an unknown form."""
    url = url.strip()
    m = (re.fullmatch(r"https?://(?:[^@/]+@)?([^/]+)/(.+?)(?:\.git)?/?", url)
         or re.fullmatch(r"(?:ssh://)?[\w.-]+@([\w.-]+)[:/](.+?)(?:\.git)?/?", url))
    return f"https://{m.group(1)}/{m.group(2)}" if m else None


def git(*args: str) -> str:
    p = subprocess.run(["git", *args], cwd=ROOT, capture_output=True, text=True)
    return p.stdout.strip() if p.returncode == 0 else ""


def repository() -> str | None:
    if "AMP_REPOSITORY" in os.environ:
        return web_address(os.environ["AMP_REPOSITORY"])
    return web_address(git("remote", "get-url", "origin"))


def version() -> str:
    if os.environ.get("AMP_VERSION"):
        return os.environ["AMP_VERSION"]
    return subprocess.run(["cmake", f"-DSOURCE_DIR={ROOT}", "-DPRINT=ON", "-P", str(ROOT / "cmake" / "version.cmake")],
                          capture_output=True, text=True, check=True).stdout.strip()


def commit() -> str:
    return os.environ.get("AMP_COMMIT") or git("rev-parse", "HEAD") or "unknown"


def is_release(v: str) -> bool:
    """A tag's version (0.1.0), not one between tags (0.1.0-3-gabc1234) or before the first (0.0.0-abc)."""
    return re.fullmatch(r"\d+\.\d+\.\d+", v) is not None


def image_name(v: str) -> str:
    """The raw image's name in a release (scripts/release.sh names it so)."""
    return f"amp_controller-{v}.bin"


def source_ref(v: str, c: str) -> str:
    return f"v{v}" if is_release(v) else c


# ---- a small Markdown renderer: what the README's sections use ------------------------

def inline(text: str, link) -> str:
    out, pos = [], 0
    for m in re.finditer(r"`([^`]+)`|\*\*(.+?)\*\*|\[([^\]]+)\]\(([^)\s]+)\)", text):
        out.append(html.escape(text[pos:m.start()], quote=False))
        if m.group(1) is not None:
            out.append(f"<code>{html.escape(m.group(1), quote=False)}</code>")
        elif m.group(2) is not None:
            out.append(f"<strong>{inline(m.group(2), link)}</strong>")
        else:
            label, target = inline(m.group(3), link), link(m.group(4))
            out.append(f'<a href="{html.escape(target)}">{label}</a>' if target else label)
        pos = m.end()
    out.append(html.escape(text[pos:], quote=False))
    return "".join(out)


def render(md: str, link) -> str:
    """Headings, paragraphs, bullet lists (one level) and fenced code; anything else is an error,
    so a construct this cannot draw is not shown as raw text."""
    lines, out, i = md.splitlines(), [], 0
    while i < len(lines):
        line = lines[i]
        if not line.strip():
            i += 1
        elif line.startswith("```"):
            lang = line[3:].strip()
            end = next((j for j in range(i + 1, len(lines)) if lines[j].startswith("```")), None)
            if end is None:
                raise ValueError(f"line {i + 1}: a code block that does not end")
            cls = f' class="language-{html.escape(lang)}"' if lang else ""
            out.append(f"<pre><code{cls}>{html.escape(chr(10).join(lines[i + 1:end]), quote=False)}</code></pre>")
            i = end + 1
        elif m := re.match(r"(#{1,6}) (.*)", line):
            n = len(m.group(1))
            out.append(f"<h{n}>{inline(m.group(2), link)}</h{n}>")
            i += 1
        elif line.startswith("- "):
            items = []
            while i < len(lines) and (lines[i].startswith("- ") or lines[i].startswith("  ")):
                if lines[i].startswith("- "):
                    items.append(lines[i][2:])
                else:
                    items[-1] += " " + lines[i].strip()
                i += 1
            out.append("<ul>" + "".join(f"<li>{inline(t, link)}</li>" for t in items) + "</ul>")
        elif re.match(r"\||\d+\. |> |!\[", line):
            raise ValueError(f"line {i + 1}: no rendering for {line[:40]!r} (tables, numbered lists, quotes, images)")
        else:
            para = []
            while i < len(lines) and lines[i].strip() and not re.match(r"```|#{1,6} |- ", lines[i]):
                para.append(lines[i].strip())
                i += 1
            out.append(f"<p>{inline(' '.join(para), link)}</p>")
    return "\n".join(out)


def readme_section(title: str) -> str:
    text = (ROOT / "README.md").read_text(encoding="utf-8")
    m = re.search(rf"^## {re.escape(title)}\n.*?(?=^## |\Z)", text, re.S | re.M)
    if not m:
        raise SystemExit(f"README.md has no section '## {title}'")
    return m.group(0)


def source_link(repo: str | None, ref: str):
    """A link of a document of the sources: absolute ones as they are, a file of the
    sources at this version in the repository, or none where its address is unknown."""
    def link(target: str) -> str | None:
        if re.match(r"[a-z]+:", target) or target.startswith("#"):
            return target
        return f"{repo}/blob/{ref}/{target}" if repo else None
    return link


def build_page(repo: str | None, v: str, c: str) -> str:
    ref = source_ref(v, c)
    esc = html.escape
    if repo and is_release(v):
        image = image_name(v)
        where = (f'<a href="{esc(repo)}">the repository</a> at <a href="{esc(repo)}/tree/{ref}">{ref}</a>; '
                 f'the firmware image of this version, ready to flash: <a href="{esc(repo)}/releases/download/{ref}/'
                 f'{image}">{image}</a> (<a href="{esc(repo)}/releases/tag/{ref}">release {ref}</a>, with its '
                 'other formats and the flashing guide)')
    elif repo:
        where = (f'<a href="{esc(repo)}">the repository</a> at commit <a href="{esc(repo)}/tree/{ref}">{ref[:12]}</a>; '
                 f'version {esc(v)} is not a release, so there is no image of it to download: the released images '
                 f'are on <a href="{esc(repo)}/releases">the releases page</a>')
    else:
        where = (f'commit <code>{esc(c[:12])}</code>, version {esc(v)}. This page was built from a clone whose '
                 'origin is not a web address, so it cannot link to the repository or its releases')
    body = render(readme_section("The two commands"), source_link(repo, ref))
    return f"""<!doctype html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Building amp_controller {esc(v)}</title>
<style>
body {{ font: 15px/1.5 system-ui, sans-serif; max-width: 52em; margin: 1em auto; padding: 0 1em; color: #1d262c; }}
pre {{ background: #eef2f4; padding: .6em .8em; overflow-x: auto; }}
code {{ font: 13px ui-monospace, monospace; background: #eef2f4; padding: 0 .2em; }}
pre code {{ padding: 0; }}
.source {{ background: #20303a; color: #dde; padding: .6em .8em; }}
.source a {{ color: #9cf; }}
.source code {{ background: none; color: inherit; }}
</style></head>
<body>
<p class="source">How to build amp_controller {esc(v)} on Debian 12, from the README of {where}.
<a href="index.html">Back to the panel</a>.</p>
{body}
</body></html>
"""


def guide_link(repo: str | None, v: str, c: str) -> str:
    path = "docs/bringup.md"
    if repo:
        return f"[the bring-up guide]({repo}/blob/{source_ref(v, c)}/{path})"
    return (f"the bring-up guide (`{path}` in the source of this release, commit {c[:12]}; this release was made "
            "from a clone whose origin is not a web address, so it cannot link there)")


def main(argv: list[str]) -> int:
    if len(argv) == 3 and argv[1] == "build-page":
        out, page = pathlib.Path(argv[2]), build_page(repository(), version(), commit())
        if not out.exists() or out.read_text(encoding="utf-8") != page:
            out.write_text(page, encoding="utf-8")
        return 0
    if len(argv) == 2 and argv[1] == "guide-link":
        print(guide_link(repository(), version(), commit()))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
