#!/usr/bin/env bash
# The bash completion of rovatel against a table: the words typed so far
# (the last one being completed) and the completions offered, in a folder
# with two files. Usage: completion_test.sh COMPLETION-FILE
set -u
source "${1:?usage: completion_test.sh COMPLETION-FILE}" || exit 1
folder=$(mktemp -d) || exit 1
trap 'rm -rf "$folder"' EXIT
cd "$folder" && touch 'job one.nc' job2.nc && mkdir sub

failed=0
expect() {
  local words=$1 want=$2
  read -r -a COMP_WORDS <<<"rovatel $words"
  [[ $words == *" " || -z $words ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  _rovatel
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd' ')
  if [[ $got != "$want" ]]; then
    echo "completing '$words': got '$got', want '$want'"
    failed=1
  fi
}

expect "-b" "-b110 -b1200 -b150 -b2400 -b300 -b4800 -b600 -b9600"
expect "-b9" "-b9600"
expect "-b12" "-b1200"
expect "-p" "-pE -pN -pO"
expect "-n" "-n7 -n8"
expect "-s" "-s1 -s2"
expect "-v -m" "-m1 -m2"
expect "-f" "-fD -fN -fX"
expect "-fX -c" ""
expect "-" "--help --list --settings --version -C -b -c -d -e -f -g -l -m -n -p -s -v"
expect "-v -" "-C -b -c -d -e -f -g -l -m -n -p -s -v"
expect "--" "--help --list --settings --version"
expect "--s" "--settings"
expect "--l" "--list"
expect "-v --" ""
expect "-fX jo" "job one.nc job2.nc"
expect "job2.nc -" ""
expect "-b2400 s" "sub"
exit $failed
