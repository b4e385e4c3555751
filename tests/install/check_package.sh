#!/usr/bin/env bash
# Checks a Debian package of rirazo: its name, control fields and listing, then
# unpacks it and checks the unpacked tree like an installed one.
# Usage: check_package.sh DEB VERSION
set -uo pipefail
deb=$1 version=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

arch=$(dpkg --print-architecture)
expect_eq "package file name" "rirazo_${version}_$arch.deb" "$(basename "$deb")"

# --- control fields ------------------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
expect_eq "Package" rirazo "$(field Package)"
expect_eq "Version" "$version" "$(field Version)"
expect_eq "Architecture" "$arch" "$(field Architecture)"
expect_eq "Section" net "$(field Section)"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] && pass "Maintainer is 'name <address>'" ||
  fail "Maintainer: [$(field Maintainer)]"
# Computed from the binaries, so the libraries they link must be named.
depends=$(dpkg-deb -I "$deb" | sed -n 's/^ Depends: //p')
for lib in libcurl4 libssl3 libc6 libstdc++6; do
  [[ ", $depends," == *", $lib "* || ", $depends," == *", $lib,"* ]] && pass "Depends names $lib" ||
    fail "Depends lacks $lib: [$depends]"
done
# The tools moxprobe runs: ping, a route tracer and a name look-up.
expect_eq "Recommends" "iputils-ping | ping, traceroute, bind9-dnsutils | dnsutils" "$(field Recommends)"
# A short description on the first line, a long one below, in 80 columns.
description=$(field Description)
summary=${description%%$'\n'*}
[[ -n $summary && $summary != "$description" ]] && pass "Description has a summary and a long part" ||
  fail "Description: [$description]"
long_lines=$(awk 'length > 80' <<<"$description")
expect_eq "Description lines fit 80 columns" "" "$long_lines"

# --- listing -----------------------------------------------------------------
dpkg-deb -c "$deb" >"$work/list" || fail "dpkg-deb -c"
for path in usr/bin/rirazo usr/bin/mox-emulator usr/share/man/man1/rirazo.1.gz usr/share/man/man1/mox-emulator.1.gz \
  usr/share/bash-completion/completions/rirazo usr/share/zsh/vendor-completions/_rirazo \
  usr/share/doc/rirazo/README.md usr/share/doc/rirazo/mox-emulator/README.md; do
  grep -qE " \./$path\$" "$work/list" && pass "package lists /$path" || fail "package lacks /$path"
done
others=$(awk '$2 != "root/root"' "$work/list")
expect_eq "every entry owned by root/root" "" "$others"
outside=$(awk '$NF != "./" && $NF !~ /^\.\/usr\//' "$work/list")
expect_eq "nothing outside /usr" "" "$outside"

# --- unpacked ------------------------------------------------------------------
if dpkg-deb -x "$deb" "$work/x"; then
  "$here/check_tree.sh" "$work/x" /usr "$version" || fail "the unpacked tree (see above)"
else
  fail "dpkg-deb -x"
fi
finish
