#!/usr/bin/env bash
# Makes a release in dist/: the image as amp_controller-VERSION.{elf,bin,hex},
# FLASHING.md for this release's files, and SHA256SUMS over them.
#   scripts/release.sh [--allow-dirty] [--out DIR]     (./build.sh release runs it)
# VERSION follows cmake/version.cmake (git describe --tags --dirty, 0.0.0-<hash>
# before the first tag). A tree with uncommitted changes to tracked files is
# refused unless --allow-dirty is given; its version then ends in -dirty, and
# the build takes the work tree as it stands (untracked files too, less what
# git ignores). --out writes the release elsewhere than dist/ (the check of the
# documented commands puts it under build/).
#
# The image is built twice, from two copies of the sources in folders with
# different absolute paths, without the compiler cache, and the release fails
# unless the two .elf, .bin and .hex are byte-identical: anything of the build
# machine that leaks into the image (a path through __FILE__, a date) stops it
# here.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

allow_dirty=0
dest=dist
while [ $# -gt 0 ]; do
  case "$1" in
    --allow-dirty) allow_dirty=1 ;;
    --out) [ $# -ge 2 ] || { echo "usage: $0 [--allow-dirty] [--out DIR]" >&2; exit 2; }; dest=$2; shift ;;
    *) echo "usage: $0 [--allow-dirty] [--out DIR]" >&2; exit 2 ;;
  esac
  shift
done
# The folder is emptied first: only an earlier release's folder or an empty one.
if [ -d "$dest" ] && [ -n "$(ls -A "$dest")" ] && [ ! -f "$dest/SHA256SUMS" ]; then
  echo "release: $dest holds files but no SHA256SUMS (not an earlier release): not emptying it" >&2
  exit 1
fi

scripts/install-deps.sh firmware
command -v git >/dev/null || { echo "release: git is needed (the version comes from git)" >&2; exit 1; }
git rev-parse --is-inside-work-tree >/dev/null 2>&1 ||
  { echo "release: $root is not a git work tree; a release is made from a clone" >&2; exit 1; }

version=$(cmake -DSOURCE_DIR="$root" -DPRINT=ON -P cmake/version.cmake)
if [[ "$version" == *-dirty && $allow_dirty -eq 0 ]]; then
  echo "release: the work tree has uncommitted changes (version $version):" >&2
  git status --short --untracked-files=no >&2
  echo "commit them, or run with --allow-dirty for a release named $version" >&2
  exit 1
fi
echo "release: version $version"
# No earlier release may stay behind when this one fails.
rm -rf "$dest"

# Two copies of the sources as they are in the work tree (deleted files left out):
# the tracked files, and with --allow-dirty the untracked ones git does not ignore.
work=build/release
rm -rf "$work"
copy_a=$root/$work/a/amp_controller
copy_b=$root/$work/second-build/amp_controller
sources=(--cached)
if [ $allow_dirty -eq 1 ]; then sources+=(--others --exclude-standard); fi
for dir in "$copy_a" "$copy_b"; do
  mkdir -p "$dir"
  git ls-files -z "${sources[@]}" | while IFS= read -r -d '' f; do
    if [ -e "$f" ] || [ -L "$f" ]; then printf '%s\0' "$f"; fi
  done | tar --null -T - -cf - | tar -xf - -C "$dir"
done

build_copy() {
  echo "release: building in $1"
  # Without the compiler cache: a cached object would hide a difference between the builds.
  (cd "$1" &&
    env -u CMAKE_C_COMPILER_LAUNCHER -u CMAKE_CXX_COMPILER_LAUNCHER CCACHE_DISABLE=1 \
      cmake --preset firmware -DAMP_VERSION="$version" >/dev/null &&
    env CCACHE_DISABLE=1 cmake --build --preset firmware >"$1/build.log" 2>&1) ||
    { cat "$1/build.log" >&2 2>/dev/null || true; echo "release: the build in $1 failed" >&2; exit 1; }
}
build_copy "$copy_a"
build_copy "$copy_b"

out_a=$copy_a/build/firmware
out_b=$copy_b/build/firmware
different=()
for ext in elf bin hex; do
  cmp -s "$out_a/amp_controller.$ext" "$out_b/amp_controller.$ext" || different+=("$ext")
done
if [ ${#different[@]} -gt 0 ]; then
  echo "release: NOT REPRODUCIBLE: the two builds differ in: ${different[*]}" >&2
  for ext in "${different[@]}"; do
    cmp "$out_a/amp_controller.$ext" "$out_b/amp_controller.$ext" >&2 || true
  done
  echo "texts in one image and not in the other (a build path or a date leaking in?):" >&2
  diff <(arm-none-eabi-strings -n 6 "$out_a/amp_controller.elf") \
       <(arm-none-eabi-strings -n 6 "$out_b/amp_controller.elf") | grep '^[<>]' | head -20 >&2 || true
  exit 1
fi
echo "release: the builds in $copy_a and $copy_b are byte-identical (elf, bin, hex)"

# The version must be in the image, where the flashing guide says it is.
record=$(arm-none-eabi-nm -S "$out_a/amp_controller.elf" | awk '$4 == "amp_firmware_version" { print $1, $2 }')
[ -n "$record" ] || { echo "release: the image has no symbol amp_firmware_version" >&2; exit 1; }
read -r record_address record_size <<<"$record"
arm-none-eabi-strings -n 8 "$out_a/amp_controller.bin" | grep -Fxq "amp_controller $version" ||
  { echo "release: 'amp_controller $version' not found in the image" >&2; exit 1; }

mkdir -p "$dest"
name=amp_controller-$version
for ext in elf bin hex; do
  cp "$out_a/amp_controller.$ext" "$dest/$name.$ext"
done
sed -e "s/@VERSION@/$version/g" -e "s/@NAME@/$name/g" \
    -e "s/@VERSION_ADDRESS@/$(printf '0x%08X' $((16#$record_address)))/g" \
    -e "s/@VERSION_SIZE@/$((16#$record_size))/g" \
    -e "s|@COMPILER@|$(arm-none-eabi-gcc --version | head -n 1)|g" \
    -e "s|@FLASH_PACKAGES@|$(scripts/install-deps.sh --list flash | sed 's/.*/`&`/' | paste -sd, - | sed 's/,/, /g')|g" \
    -e "s|@BRINGUP@|$(scripts/published.py guide-link)|g" \
    scripts/FLASHING.md.in >"$dest/FLASHING.md"
if grep -n '@[A-Z_]*@' "$dest/FLASHING.md" >&2; then
  echo "release: FLASHING.md has unfilled fields" >&2
  exit 1
fi

# The browser page, where this tree has a build for it.
if grep -Eq '^[[:space:]]*web\)' build.sh; then
  # The copy is no git clone: its build.html gets the version and the address from here.
  (cd "$copy_a" && AMP_VERSION=$version AMP_COMMIT=$(git -C "$root" rev-parse HEAD) \
    AMP_REPOSITORY=${AMP_REPOSITORY-$(git -C "$root" remote get-url origin 2>/dev/null || true)} ./build.sh web)
  cp -r "$copy_a/build/web" "$dest/web"
else
  echo "release: this tree has no './build.sh web' (no browser page yet): $dest/ has no web/"
fi

# Written beside the folder first, so the list cannot take in itself.
(cd "$dest" && find . -type f -printf '%P\n' | LC_ALL=C sort | xargs -d '\n' sha256sum --) >"$work/SHA256SUMS"
mv "$work/SHA256SUMS" "$dest/SHA256SUMS"
(cd "$dest" && sha256sum --check --quiet SHA256SUMS)
echo "release: $dest/ for $version (checksums verified):"
(cd "$dest" && find . -type f -printf '  %P  %s B\n' | LC_ALL=C sort)
