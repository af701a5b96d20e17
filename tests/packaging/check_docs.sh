#!/usr/bin/env bash
# The manual page and the bash completion against the tool's --help: every option the tool
# takes is described in the page and completed, and the page renders without warnings. The
# completion also offers the values of the options that take a fixed set.
# Usage: check_docs.sh GLTF2TO1 SOURCE_DIR WORK_DIR
set -euo pipefail
tool=$1 source=$2 work=$3
page=$source/packaging/gltf2to1.1 completion=$source/packaging/gltf2to1.bash-completion
rm -rf "$work"; mkdir -p "$work"
status=0
fail() { echo "FAILED: $*" >&2; status=1; }

# The option column of --help: "  -o,--output TEXT ...", "  --in-place ...", for the tool and
# for its report command.
options_of() { "$@" --help | sed -n 's/^  \(-[-a-zA-Z0-9,]*\).*/\1/p' | tr ',' '\n'; }
options=$({ options_of "$tool"; options_of "$tool" report; } | sort -u)
[ "$(echo "$options" | wc -l)" -gt 10 ] || fail "could not read the options from --help: $options"
for option in $options; do
  roff=${option//-/\\-}
  grep -qF -- "$roff" "$page" || fail "the manual page does not describe $option"
  grep -qwF -- "$option" "$completion" || fail "the bash completion does not offer $option"
done

warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null || true)
[ -z "$warnings" ] || fail "the manual page renders with warnings: $warnings"

# The completion in a bash with bash-completion loaded: option names, values, subcommand.
if [ -f /usr/share/bash-completion/bash_completion ]; then
  mkdir -p "$work/city" && touch "$work/model.glb" "$work/notes.txt"
  completions=$(cd "$work" && bash -c '
    source /usr/share/bash-completion/bash_completion; source "$1"
    complete_line() {
      COMP_LINE=$1 COMP_POINT=${#1}; read -ra COMP_WORDS <<<"$1"; [[ $1 == *" " ]] && COMP_WORDS+=("")
      COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMPREPLY=(); _gltf2to1
      echo "$1|$(printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " ")"
    }
    complete_line "gltf2to1 model.glb --format "
    complete_line "gltf2to1 model.glb --report-format "
    complete_line "gltf2to1 --in"
    complete_line "gltf2to1 "
    complete_line "gltf2to1 report "
    complete_line "gltf2to1 city -o city --progress-format "' _ "$completion")
  expect() { grep -qxF -- "$1" <<<"$completions" || fail "completion of \"${1%%|*}\": got $(grep -F -- "${1%%|*}|" <<<"$completions")"; }
  expect "gltf2to1 model.glb --format |b3dm glb "
  expect "gltf2to1 model.glb --report-format |json text "
  expect "gltf2to1 --in|--in-place "
  expect "gltf2to1 |city model.glb report "
  expect "gltf2to1 report |city "
  expect "gltf2to1 city -o city --progress-format |json text "
fi
[ $status = 0 ] && echo "manual page and completion cover every option"
exit $status
