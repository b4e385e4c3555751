#!/usr/bin/env bash
# Checks an installed rirazo as its user meets it: the files and their modes,
# the version, the man page as man shows it, and the bash and zsh completions
# loaded the way those shells load them.
# Usage: check_tree.sh ROOT PREFIX VERSION
#   ROOT: the folder holding the tree (a DESTDIR or an unpacked package)
#   PREFIX: the install prefix inside it (e.g. /usr)
#   VERSION: the version the programs must report
set -uo pipefail
root=$(cd "$1" && pwd)
prefix=$2
version=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

top=$root$prefix
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
home=$work/home
mkdir -p "$home"
# Nothing of the caller's environment: no rc files, no other rirazo on PATH.
run() { env -i HOME="$home" LANG=C.UTF-8 PATH="$top/bin:/usr/bin:/bin" "$@"; }

# --- files and modes: exactly these, nothing elsewhere under ROOT ------------
expected_files=(
  "bin/rirazo 755"
  "bin/mox-emulator 755"
  "share/man/man1/rirazo.1.gz 644"
  "share/man/man1/mox-emulator.1.gz 644"
  "share/bash-completion/completions/rirazo 644"
  "share/zsh/vendor-completions/_rirazo 644"
  "share/doc/rirazo/README.md 644"
  "share/doc/rirazo/mox-emulator/README.md 644"
)
want=$(for f in "${expected_files[@]}"; do echo "${prefix#/}/$f"; done | sort)
got=$(cd "$root" && find . -type f -printf '%P %m\n' | sort)
if [[ $got == "$want" ]]; then
  pass "installed files and modes"
else
  fail "installed files and modes differ (< wanted, > found):"
  diff <(echo "$want") <(echo "$got") >&2
fi

# --- version -----------------------------------------------------------------
out=$(run rirazo --version 2>"$work/err")
status=$?
expect_eq "rirazo --version exit status" 0 "$status"
if [[ $out == "rirazo v$version from "* && $out != *$'\n'* ]]; then
  pass "rirazo --version names version $version"
else
  fail "rirazo --version: want one line 'rirazo v$version from ...', got [$out]"
fi
expect_eq "rirazo --version stderr" "" "$(cat "$work/err")"
expect_eq "rirazo --version leaves HOME alone" "" "$(ls -A "$home")"
run mox-emulator --help >"$work/out" 2>&1
expect_eq "mox-emulator --help exit status" 0 "$?"
grep -q -- '--data DIR' "$work/out" && pass "mox-emulator prints its usage" ||
  fail "mox-emulator --help: no usage in [$(cat "$work/out")]"

# --- man pages ---------------------------------------------------------------
# Renders PAGE as man shows it on an 80-column terminal, into $work/man.txt.
# Any diagnostic, of man or of groff with every warning on, is a fault: a
# "can't break line" warning means a line runs past the edge.
check_page() {  # NAME PAGE
  local name=$1 page=$2
  # Bytes 3..7 of a gzip header: flags (no file name stored) and a zero time stamp.
  expect_eq "$name: gzipped without name or time stamp" "0 0 0 0 0" "$(od -An -tu1 -j3 -N5 "$page" | xargs)"
  MANWIDTH=80 run man -l --warnings "$page" >"$work/man.txt" 2>"$work/man.err"
  expect_eq "$name: man -l exit status" 0 "$?"
  gzip -dc "$page" | run groff -k -man -ww -z -Tutf8 2>>"$work/man.err"
  expect_eq "$name: diagnostics" "" "$(cat "$work/man.err")"
}

page=$top/share/man/man1/rirazo.1.gz
if cmp -s <(gzip -dc "$page") <(run rirazo --help-man); then
  pass "rirazo(1) is the installed program's own --help-man"
else
  fail "rirazo(1) differs from the installed program's --help-man"
fi
check_page "rirazo(1)" "$page"
for text in "rirazo - ZEV Command Line Interface" "mox cp [<flags>] <SRC> <DST>" "指定你要上传的文件" \
  "SYNOPSIS" "DESCRIPTION" "FILES" "~/.go-zevcli/credentials" "~/.go-zevcli/bucket_endpoint_cache" \
  "~/.go-zevcli/multiupload_infos/ak/" "EXIT STATUS" "EXAMPLES" "rirazo mox cp ./photo.jpg mox:/mybucket/photos/" \
  "SEE ALSO" "mox-emulator(1)"; do
  grep -qF -- "$text" "$work/man.txt" && pass "rirazo(1) shows: $text" || fail "rirazo(1) lacks: $text"
done

page=$top/share/man/man1/mox-emulator.1.gz
check_page "mox-emulator(1)" "$page"
for text in "mox-emulator - a local MOX-compatible object-storage service" "SYNOPSIS" "OPTIONS" "EXIT STATUS" \
  "EXAMPLES" "rirazo(1)"; do
  grep -qF -- "$text" "$work/man.txt" && pass "mox-emulator(1) shows: $text" || fail "mox-emulator(1) lacks: $text"
done
# The README that the page names is where this install put it.
readme=$(grep -oE -- 'PREFIX/[^ ]*README\.md' "$work/man.txt" | head -n 1)
if [[ -n $readme && -f $top/${readme#PREFIX/} ]]; then
  pass "mox-emulator(1) names the installed $readme"
else
  fail "mox-emulator(1) names no README below PREFIX that this install holds: [$readme]"
fi
# Every option of the installed program's usage has its entry.
for option in $(run mox-emulator --help | grep -oE -- '--[a-z][a-z-]*' | sort -u); do
  grep -qE -- "^ {7}$option( |$)" "$work/man.txt" && pass "mox-emulator(1) describes $option" ||
    fail "mox-emulator(1) has no entry for $option of the usage"
done

# --- bash completion -----------------------------------------------------------
bash_file=$top/share/bash-completion/completions/rirazo
# Each case: index of the word being completed | the words | candidates, sorted.
# An index equal to the number of words completes a new, empty word.
bash_cases=(
  "2|rirazo mox c|copy cp"
  "1|rirazo mox|mox moxapi moxprobe"
  "3|rirazo mox ls --rec|--recursive"
  "3|rirazo mox cp|"
  "2|rirazo --conf-path|"
)
complete_bash() {  # LOADER CWORD WORDS...
  run bash --norc --noprofile -c '
    eval "$1"
    fn=$(complete -p rirazo | sed -n "s/.* -F \([^ ]*\) .*/\1/p")
    [[ -n $fn ]] || { echo "no completion registered for rirazo" >&2; exit 1; }
    COMP_CWORD=$2
    shift 2
    COMP_WORDS=("$@")
    [[ $COMP_CWORD -lt ${#COMP_WORDS[@]} ]] || COMP_WORDS+=("")
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    "$fn" rirazo "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf "%s\n" "${COMPREPLY[@]}" | sort | xargs' bash "$@"
}
for c in "${bash_cases[@]}"; do
  IFS='|' read -r cword words want <<<"$c"
  read -ra argv <<<"$words"
  got=$(complete_bash "source '$bash_file'" "$cword" "${argv[@]}" 2>"$work/err")
  expect_eq "bash completes word $cword of '$words'" "$want" "$got"
  expect_eq "bash completion stderr for '$words'" "" "$(cat "$work/err")"
done
# bash-completion finds the file by itself where it looks for installed ones.
if [[ -e /usr/share/bash-completion/completions/rirazo ]]; then
  pass "bash-completion lookup skipped: this machine has a rirazo completion installed system-wide"
else
  got=$(complete_bash "XDG_DATA_DIRS='$top/share'; source /usr/share/bash-completion/bash_completion; __load_completion rirazo" \
    2 rirazo mox c 2>"$work/err")
  expect_eq "bash-completion loads the installed file and completes 'rirazo mox c'" "copy cp" "$got"
fi

# --- zsh completion ------------------------------------------------------------
zsh_dir=$top/share/zsh/vendor-completions
# compinit finds the file through fpath and registers it for rirazo; the first
# call of the autoloaded function must already complete.
zsh_cases=(
  "rirazo mox c|copy cp"
  "rirazo moxp|moxprobe"
  "rirazo mox cp |<files>"
)
for c in "${zsh_cases[@]}"; do
  IFS='|' read -r line want <<<"$c"
  got=$(run zsh -f -c '
    fpath=("$1" $fpath)
    autoload -U compinit && compinit -u -d "$HOME/.zcompdump"
    [[ ${_comps[rirazo]} == _rirazo ]] || { print -u2 "compinit did not register _rirazo for rirazo"; exit 1; }
    typeset -ga offered
    compadd() { [[ $1 == -- ]] && shift; offered+=("$@"); }
    _files() { offered+=("<files>"); }
    words=(${(z)2})
    [[ $2 == *" " ]] && words+=("")
    CURRENT=${#words}
    _rirazo
    print -l -- $offered | sort | xargs' zsh "$zsh_dir" "$line" 2>"$work/err")
  expect_eq "zsh completes '$line' on the first call" "$want" "$got"
  expect_eq "zsh completion stderr for '$line'" "" "$(cat "$work/err")"
done
# Sourced instead, the file sets up completion itself and registers rirazo.
got=$(run zsh -f -c 'source "$1" && print -r -- ${_comps[rirazo]}' zsh "$zsh_dir/_rirazo" 2>"$work/err")
expect_eq "zsh: sourcing the file registers _rirazo" "_rirazo" "$got"
expect_eq "zsh: sourcing the file stderr" "" "$(cat "$work/err")"

# --- the folders are where the system's shells look ----------------------------
if [[ $prefix == /usr ]]; then
  got=$(run zsh -f -c 'print -l -- $fpath' | grep -cxF -- "$prefix/share/zsh/vendor-completions")
  expect_eq "zsh's default fpath holds $prefix/share/zsh/vendor-completions" 1 "$got"
  expect_eq "bash-completion's folder for installed completions" \
    "$prefix/share/bash-completion/completions" "$(pkg-config --variable=completionsdir bash-completion)"
fi

finish
