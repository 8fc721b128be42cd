#!/bin/sh
# Renders a manual page as man shows it on an 80-column terminal and fails
# on any warning of the formatter, on a missing section, and on a version in
# the page's title line that differs from the project's.
# Usage: manual_test.sh PAGE VERSION SECTION... Exits 77 (skipped) when man
# is missing.
page=${1:?usage: manual_test.sh PAGE VERSION SECTION...}
version=${2:?usage: manual_test.sh PAGE VERSION SECTION...}
shift 2

if ! command -v man >/dev/null 2>&1; then
  echo "man is not installed: manual page not rendered"
  exit 77
fi

status=0
rendered=$(mktemp) || exit 1
warnings=$(mktemp) || exit 1
trap 'rm -f "$rendered" "$warnings"' EXIT

MANWIDTH=80 man --warnings -l "$page" >"$rendered" 2>"$warnings"
if [ -s "$warnings" ]; then
  echo "man reports warnings for $page:"
  cat "$warnings"
  status=1
fi

# Every warning groff knows, not only those of the man macros.
if command -v groff >/dev/null 2>&1; then
  if ! groff -man -ww -z "$page" 2>"$warnings" || [ -s "$warnings" ]; then
    echo "groff -ww reports warnings for $page:"
    cat "$warnings"
    status=1
  fi
fi

for section in "$@"; do
  if ! grep -qx "$section" "$rendered"; then
    echo "section missing from the rendered page: $section"
    status=1
  fi
done

if ! grep -q "^\.TH [^ ]* [1-9] .* \"rovatel $version\"" "$page"; then
  echo "the title line of $page does not name version $version:"
  grep '^\.TH' "$page"
  status=1
fi

exit $status
