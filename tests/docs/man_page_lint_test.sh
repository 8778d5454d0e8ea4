#!/bin/sh
# The manual page renders without a warning: groff reports them on standard
# error but still exits 0, so its output is what is checked. mandoc's lint
# runs too when it is installed. Exits 77 (skipped) without groff.
#   man_page_lint_test.sh PAGE
set -eu
page="$1"
command -v groff >/dev/null || exit 77
warnings="$(groff -man -ww -z "$page" 2>&1)"
if command -v mandoc >/dev/null; then
  mandoc_warnings="$(mandoc -T lint "$page" 2>&1)" || true
  warnings="$(printf '%s\n%s' "$warnings" "$mandoc_warnings" | sed '/^$/d')"
fi
if [ -n "$warnings" ]; then
  printf '%s\n' "$warnings" >&2
  exit 1
fi
