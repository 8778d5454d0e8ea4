#!/bin/sh
# Every option that "tovarel --help" lists has an entry under OPTIONS in the
# manual page source and is offered by the bash completion. The list comes
# from the built binary, so a new option is checked as soon as it exists.
#   options_documented_test.sh BINARY MANUAL_PAGE COMPLETION
set -eu
binary="$1" page="$2" completion="$3"

help="$("$binary" --help)"
# Option lines of CLI11's help start with the names, comma-separated:
# "  -i,--input TEXT x 2 REQUIRED".
options="$(printf '%s\n' "$help" | awk '/^ +-/ { n = split($1, names, ","); for (i = 1; i <= n; i++) print names[i] }')"
case "$options" in
  *--input*) ;;
  *) echo "no options found in the help of $binary:" >&2
     printf '%s\n' "$help" >&2
     exit 1 ;;
esac

# The roff source with hyphens and font escapes made plain, then the option
# names on the tag line of every entry (the line after .TP) under OPTIONS.
tags="$(sed -e 's/\\-/-/g' -e 's/\\%//g' -e 's/\\&//g' -e 's/\\f[BIRP]//g' "$page" |
  awk '/^\.SH / { in_options = ($2 == "OPTIONS") }
       in_options && tag { print; tag = 0 }
       in_options && /^\.TP/ { tag = 1 }')"

status=0
for option in $options; do
  word="(^|[^A-Za-z0-9-])$option([^A-Za-z0-9-]|\$)"
  if ! printf '%s\n' "$tags" | grep -Eq -- "$word"; then
    echo "$page: $option has no entry under OPTIONS" >&2
    status=1
  fi
  if ! grep -Eq -- "$word" "$completion"; then
    echo "$completion: $option is not offered" >&2
    status=1
  fi
done
exit "$status"
