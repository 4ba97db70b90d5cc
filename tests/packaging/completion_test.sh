#!/usr/bin/env bash
# completion_test.sh PROGRAM COMPLETION
# The bash completion offers what the program's --help lists (every command, every option)
# and completes each place of a command line: commands, options, operands, meter paths.
set -uo pipefail
program=$1
# shellcheck source=/dev/null
source "$2"
failures=0

# complete WORD...: the offers for the last word, the words split as readline splits them.
complete_words()
{
    COMP_WORDS=("$program" "$@")
    COMP_CWORD=$#
    COMPREPLY=()
    _lm_updater_cli
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

check()
{
    local expected=$1
    shift
    local got
    got=$(complete_words "$@")
    if [ "$got" != "$expected" ]; then
        echo "FAIL: '$*' offers '$got', expected '$expected'"
        failures=$((failures + 1))
    fi
}

# What --help lists: the commands (two spaces in) and every long option.
help=$("$program" --help)
help_commands=$(sed -n '/^Commands:/,/^Options:/p' <<<"$help" | sed -n 's/^  \([a-z][a-z-]*\).*/\1/p' | sort | tr '\n' ' ')
help_options=$(grep -o -- '--[a-z][a-z-]*' <<<"$help" | sort -u | tr '\n' ' ')
offered_commands=$(complete_words "" | tr ' ' '\n' | sort | tr '\n' ' ')
offered_options=$( { complete_words "-"; echo; complete_words restore x "-"; echo; complete_words update "-"; } |
                   tr ' ' '\n' | grep . | sort -u | tr '\n' ' ')
[ "$offered_commands" = "$help_commands" ] ||
  { echo "FAIL: completion offers the commands '$offered_commands', --help lists '$help_commands'"; failures=$((failures + 1)); }
[ "$offered_options" = "$help_options" ] ||
  { echo "FAIL: completion offers the options '$offered_options', --help lists '$help_options'"; failures=$((failures + 1)); }

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
touch "$folder/a.hex" "$folder/b.hex"

check "status"                                   "st"
check "set-option status"                        "s"
check "--help --images --json --meter --path --quiet --record --record-all --verbose --version --virtual --wait --yes" "-"
check "--dry-run"                                restore "$folder/a.hex" --force "--d"
check "--dry-run --force --help --images --json --meter --path --quiet --record --record-all --verbose --version --virtual --wait --yes" restore "$folder/a.hex" "--"
check "--yes"                                    update "--y"
check "--each"                                   update --yes "--e"
check "--count"                                  update --yes --each "--co"
check ""                                         --meter ""  # the identity is the user's own
check "backup checksum history list restore set-option status update" --meter A58595 ""
check "off on"                                   --images /tmp set-option c1 ""
check "--yes"                                    status "--y"  # every command takes it
check "c1 c2 c3"                                 set-option ""
check "off on"                                   --json set-option c2 "o"
check ""                                         set-option c2 on ""
check "$folder/a.hex $folder/b.hex"              backup "$folder/"
check ""                                         backup "$folder/a.hex" ""
check "$folder/b.hex"                            restore "$folder/b"
check ""                                         --virtual = "1"
# Meter paths, from the program's own list of the meters the line names.
check "sim:1 sim:2"                              --virtual = 10,11 --path ""
check "sim:1 sim:2"                              --virtual = 10,11 status --path = ""
check "backup checksum history list restore set-option status update" --virtual = 10 --path /dev/hidraw3 ""
check ""                                         --virtual = none --path ""

if ((failures)); then exit 1; fi
echo "completion ok"
