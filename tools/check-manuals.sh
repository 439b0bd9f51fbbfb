#!/usr/bin/env bash
# Checks the manual pages and the shell completions against the programs themselves:
#   check-manuals.sh MAN_DIR COMPLETIONS_DIR PROGRAM...
# MAN_DIR holds the built pages (NAME.1.gz, brevimo.ini.5.gz), COMPLETIONS_DIR the bash/, zsh/
# and fish/ files; each PROGRAM is a built program, named as installed.
#   - every option in a program's --help heads an entry of its manual page, and is offered by
#     its completion in bash (by completing "-"), zsh and fish (by the option specs in their
#     files, checked for syntax too where those shells are installed);
#   - every page renders with man -l (at MANWIDTH 80, in UTF-8) without a warning from groff,
#     and has a NAME line that lexgrog reads, as mandb and lintian do;
#   - bash completes an option prefix, a FILE prefix after --config (and --config=) or --public,
#     and a number after --jobs; so does fish, where it is installed.
set -euo pipefail
man_dir=$(realpath "$1")
completions=$(realpath "$2")
shift 2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
export LC_ALL=C.UTF-8 MANWIDTH=80

# The options of the lines of --help that start with one (indented), "-j,--jobs N" or
# "-h, --help": one a line.
help_options() {
  "$1" --help | sed -nE 's/^[[:space:]]+(-.*)/\1/p' |
    grep -oE '^--?[A-Za-z][A-Za-z0-9-]*(, ?--?[A-Za-z][A-Za-z0-9-]*)*' | tr -d ' ' | tr ',' '\n' |
    sort -u
}

# Renders a page into $scratch/page.txt; fails with what groff or lexgrog said.
render() {
  local page=$1
  if ! man --warnings=w -l "$page" >"$scratch/page.txt" 2>"$scratch/warnings"; then
    fail "$page: man -l failed: $(<"$scratch/warnings")"
  elif [ -s "$scratch/warnings" ]; then
    fail "$page: groff warns: $(<"$scratch/warnings")"
  elif [ ! -s "$scratch/page.txt" ]; then
    fail "$page: renders empty"
  fi
  if ! lexgrog "$page" >/dev/null; then fail "$page: lexgrog finds no NAME line"; fi
}

# complete_bash PROGRAM WORD...: what the program's bash completion offers for its last word, one a
# line, sorted.
complete_bash() (
  local program=$1
  shift
  # shellcheck disable=SC1090
  source "$completions/bash/$program"
  local function
  function=$(complete -p "$program" | sed -nE 's/.*-F ([^ ]+) .*/\1/p')
  COMP_WORDS=("$program" "$@")
  COMP_CWORD=$#
  COMP_LINE="${COMP_WORDS[*]}"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  "$function" "$program" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  [ ${#COMPREPLY[@]} -eq 0 ] || printf '%s\n' "${COMPREPLY[@]}" | sort
)

# Every option of --help, in the page, the three completions.
for program in "$@"; do
  name=$(basename "$program")
  options=$(help_options "$program")
  [ "$(wc -l <<<"$options")" -ge 3 ] || fail "$name --help: too few options found: $options"
  render "$man_dir/$name.1.gz"
  page_text=$(<"$scratch/page.txt")
  offered=$(complete_bash "$name" -)
  zsh_file=$completions/zsh/_$name
  fish_file=$completions/fish/$name.fish
  for option in $options; do
    # An entry's heading: "-j N, --jobs N", "--config FILE, --config=FILE".
    grep -qE -- "^ +(-[^ ,]+[^,]*, )*$option([ ,=]|\$)" <<<"$page_text" ||
      fail "$name: $option is not an entry of its manual page"
    grep -qxF -- "$option" <<<"$offered" || fail "$name: bash does not complete $option"
    # An _arguments spec: '--config=[...', '(- *)--version[...', {-j+,--jobs=}'[...'.
    grep -qE -- "(^|['{,)])$option[-+=]?'?[[,}]" "$zsh_file" || fail "$name: $zsh_file lacks $option"
    case $option in
      --*) fish_option="-l ${option#--}" ;;
      -?) fish_option="-s ${option#-}" ;;
      *) fish_option="-o ${option#-}" ;;
    esac
    grep -qE -- "^complete -c $name .*$fish_option( |\$)" "$fish_file" ||
      fail "$name: $fish_file lacks $option ($fish_option)"
  done
  if command -v zsh >/dev/null; then zsh -n "$zsh_file" || fail "$zsh_file: zsh -n"; fi
  if command -v fish >/dev/null; then fish -n "$fish_file" || fail "$fish_file: fish -n"; fi
  echo "$name: $(wc -l <<<"$options") options in --help, the page and the completions"
done
render "$man_dir/brevimo.ini.5.gz"

# bash completes: WORDS... | what it must offer (one a line, sorted; empty for nothing).
mkdir -p "$scratch/files/folder"
touch "$scratch/files/settings.ini" "$scratch/files/settings two.ini" "$scratch/files/other.txt"
f=$scratch/files
expect() {
  local want=$1
  shift
  local got
  got=$(complete_bash "$@")
  [ "$got" = "$want" ] || fail "bash completion of '$*': got [${got//$'\n'/, }], want [${want//$'\n'/, }]"
}
programs=" ${*##*/} "
expect $'--verbose\n--version' brevimo-cli --ver
expect $'--check-services\n--config' brevimo-cli --c
expect $"$f/settings two.ini"$'\n'"$f/settings.ini" brevimo-cli --config "$f/set"
expect $"$f/settings two.ini"$'\n'"$f/settings.ini" brevimo-cli --json --config = "$f/set"
expect "$f/folder" brevimo-cli --config "$f/fol"
expect $'6\n60\n61\n62\n63\n64' brevimo-cli --jobs 6
expect $'1\n10\n11\n12\n13\n14\n15\n16\n17\n18\n19' brevimo-cli -j 1
expect "" brevimo-cli --timeout 9
expect "" brevimo-cli --json example.com/a
expect "$f/other.txt" brevimo-demo-services --print-config --public "$f/oth"
expect $'--print-config' brevimo-demo-services --print
if [[ $programs == *" brevimo "* ]]; then
  expect $"$f/settings two.ini"$'\n'"$f/settings.ini" brevimo --config "$f/set"
  expect $'--with-demo-services' brevimo --with
fi

# fish, where it is installed, completes the same way (its completions carry a description).
if command -v fish >/dev/null; then
  fish_expect() {
    local want=$1 line=$2 got
    got=$(fish --no-config -c "source $completions/fish/${line%% *}.fish; complete -C'$line'" |
      cut -f1 | sort)
    [ "$got" = "$want" ] || fail "fish completion of '$line': got [${got//$'\n'/, }], want [${want//$'\n'/, }]"
  }
  cd "$f"
  fish_expect $'settings two.ini\nsettings.ini' 'brevimo-cli --config set'
  fish_expect $'6\n60\n61\n62\n63\n64' 'brevimo-cli --jobs 6'
  fish_expect 'other.txt' 'brevimo-demo-services --public oth'
  cd - >/dev/null
fi

[ "$failures" -eq 0 ] || {
  echo "$failures failures" >&2
  exit 1
}
echo "manual pages render; bash completes options, files and numbers"
