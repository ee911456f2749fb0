#!/usr/bin/env bash
# Writes a bash completion script for a program from its --help: the options it names are offered
# after a dash, file names elsewhere (every value the tools take that is no option is a file, a
# number or a range, and file names are the ones worth completing).
# usage: completion.sh PROGRAM NAME OUTPUT
set -euo pipefail
program=$1 name=$2 output=$3
help=$("$program" --help)
# The options a help row starts with ("  -o, --output PREFIX  ..."), and those of the usage lines.
options=$({ printf '%s\n' "$help" | sed -nE 's/^ +(-[^ ].*)$/\1/p' | sed -E 's/  .*//' |
            grep -oE '(^|[ ,])--?[A-Za-z][A-Za-z0-9-]*' || true
          printf '%s\n' "$help" | grep -oE '[[|] ?--?[A-Za-z][A-Za-z0-9-]*' || true; } |
          sed -E 's/^[][ ,|]+//' | sort -u | tr '\n' ' ')
function=_$(printf '%s' "$name" | tr -c 'A-Za-z0-9\n' '_')
cat > "$output.tmp" <<SCRIPT
# bash completion for $name, made from its --help
$function() {
    local cur=\${COMP_WORDS[COMP_CWORD]}
    if [[ \$cur == -* ]]; then
        COMPREPLY=(\$(compgen -W "${options% }" -- "\$cur"))
    else
        COMPREPLY=(\$(compgen -f -- "\$cur"))
    fi
}
complete -o filenames -o bashdefault -F $function $name
SCRIPT
mv "$output.tmp" "$output"
