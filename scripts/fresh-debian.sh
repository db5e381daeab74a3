#!/usr/bin/env bash
# The README's two commands on a bare Debian 12, as a new user runs them:
# debootstraps a root (minbase with git, ca-certificates and sudo, nothing
# else), clones this checkout's HEAD into it, and there, as a user with sudo,
# runs every command of the README's sh block under "## The two commands"
# exactly as written. Any further arguments are one more command run the same
# way afterwards (.ci/run adds its lint). Any failure fails the script; the
# root is unmounted and removed at the end, whatever happened.
#   scripts/fresh-debian.sh [COMMAND...]      (as root, or it asks sudo)
# FRESH_DEBIAN_ROOT sets where the root is made (default build/fresh-debian).
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD

if [ "$(id -u)" -ne 0 ]; then
  exec sudo FRESH_DEBIAN_ROOT="${FRESH_DEBIAN_ROOT:-}" "$0" "$@"
fi

root=$(realpath -m "${FRESH_DEBIAN_ROOT:-build/fresh-debian}")
case "$root" in
  / | *[[:space:]]*) echo "fresh-debian: unusable root folder '$root'" >&2; exit 2 ;;
esac
user=builder
home=/home/$user
clone=$home/amp_controller

# The commands, from the README itself: what a reader copies is what runs.
mapfile -t commands < <(awk '
  /^## The two commands/ { section = 1; next }
  section && /^## / { exit }
  section && /^```sh/ { block = 1; next }
  block && /^```/ { exit }
  block { sub(/[[:space:]]+#.*/, ""); sub(/[[:space:]]+$/, ""); if ($0 != "") print }
' README.md)
[ ${#commands[@]} -gt 0 ] || { echo "fresh-debian: README.md shows no command under '## The two commands'" >&2; exit 1; }
if [ $# -gt 0 ]; then commands+=("$*"); fi

mounts() { findmnt -rn -o TARGET | grep -F "$root/" | sort -r || true; }

# Unmounts everything under the root, then removes it; refuses to remove a
# root that still has a mount in it (rm would reach into the host's /dev).
remove_root() {
  [ -e "$root" ] || return 0
  # Processes the builds left inside the root (a browser, an agent) hold its mounts.
  for p in /proc/[0-9]*; do
    if [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ]; then kill -9 "${p#/proc/}" 2>/dev/null || true; fi
  done
  local m
  for m in $(mounts); do umount "$m" 2>/dev/null || umount --lazy "$m" 2>/dev/null || true; done
  if [ -n "$(mounts)" ]; then
    echo "fresh-debian: still mounted, $root NOT removed:" >&2
    mounts >&2
    return 1
  fi
  rm -rf --one-file-system "$root"
}

sampler=
finish() {
  local code=$?
  if [ -n "$sampler" ]; then kill "$sampler" 2>/dev/null || true; wait "$sampler" 2>/dev/null || true; fi
  if [ -f "$root.peak" ]; then
    echo "fresh-debian: peak disk use of the root: $(($(cat "$root.peak") / 1048576)) MiB"
    rm -f "$root.peak"
  fi
  remove_root || code=1
  exit $code
}
trap finish EXIT
trap 'exit 130' INT TERM HUP

step_start=$SECONDS
step() {
  echo "fresh-debian: $1: $((SECONDS - step_start)) s"
  times+=("$1 $((SECONDS - step_start)) s")
  step_start=$SECONDS
}
times=()

remove_root   # what an interrupted run left
if ! command -v debootstrap >/dev/null; then
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap
fi

# The host's Debian mirrors, so the root fetches where the host does.
uri() {
  apt-get indextargets --format '$(REPO_URI) $(CODENAME) $(COMPONENT)' 2>/dev/null |
    awk -v suite="$1" '$2 == suite && $3 == "main" { print $1; exit }'
}
mirror=$(uri bookworm)
mirror=${mirror:-http://deb.debian.org/debian/}
security=$(uri bookworm-security)
security=${security:-http://deb.debian.org/debian-security/}

step_start=$SECONDS
mkdir -p "$root"
# Sampled as it goes: the builds remove folders of their own on the way.
(peak=0; while sleep 5; do
  now=$(du -sxb "$root" 2>/dev/null | cut -f1) || continue
  if [ "${now:-0}" -gt "$peak" ]; then peak=$now; echo "$peak" >"$root.peak"; fi
done) &
sampler=$!

echo "fresh-debian: debootstrap bookworm from $mirror into $root"
debootstrap --variant=minbase --include=git,ca-certificates,sudo bookworm "$root" "$mirror" >"$root.log" 2>&1 ||
  { cat "$root.log" >&2; exit 1; }
rm -f "$root.log"
step debootstrap

# apt as the host has it: its Debian mirrors, its proxy and date settings; the
# downloaded packages deleted once installed, so the root stays small (apt-get
# keeps them whatever APT::Keep-Downloaded-Packages says).
rm -f "$root/etc/apt/sources.list"
cat >"$root/etc/apt/sources.list.d/debian.sources" <<EOF
Types: deb
URIs: $mirror
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: $security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
{
  apt-config dump | grep -E '^Acquire::([a-z]+::)?(Proxy|Check-Valid-Until|Check-Date) ' || true
  echo 'DPkg::Post-Invoke { "rm -f /var/cache/apt/archives/*.deb /var/cache/apt/archives/partial/*.deb || true"; };'
} >"$root/etc/apt/apt.conf.d/90host"
# The host's CA bundle: on a network that passes through a TLS proxy, npm and
# git trust what the host trusts.
if [ -f /etc/ssl/certs/ca-certificates.crt ]; then
  cp /etc/ssl/certs/ca-certificates.crt "$root/usr/local/share/ca-certificates/host-bundle.crt"
fi

mount -t proc proc "$root/proc"
for fs in dev sys; do
  mount --rbind "/$fs" "$root/$fs"
  mount --make-rslave "$root/$fs"
done
chroot "$root" update-ca-certificates >/dev/null
chroot "$root" useradd --create-home --shell /bin/bash "$user"
echo "$user ALL=(ALL) NOPASSWD: ALL" >"$root/etc/sudoers.d/$user"
chmod 0440 "$root/etc/sudoers.d/$user"
git clone --quiet --no-hardlinks "$src" "$root$clone"
chroot "$root" chown -R "$user:$user" "$clone"
step "set-up (mounts, user, clone)"

# A login's environment, and the host's proxy settings where it has them.
user_env=(HOME="$home" USER="$user" LOGNAME="$user" SHELL=/bin/bash LANG=C.UTF-8
          PATH=/usr/local/bin:/usr/bin:/bin)
for v in http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY; do
  if [ -n "${!v:-}" ]; then user_env+=("$v=${!v}"); fi
done
for cmd in "${commands[@]}"; do
  echo "fresh-debian: as $user in $clone: $cmd"
  chroot "$root" runuser -u "$user" -- env -i "${user_env[@]}" bash -c "cd $clone && $cmd" </dev/null
  step "$cmd"
done

echo "fresh-debian: the README's commands passed on a bare Debian 12; the times:"
printf '  %s\n' "${times[@]}"
