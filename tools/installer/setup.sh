#!/bin/bash
# Zemora's setup program. The self-extracting installer (make-installer
# packs it with makeself) unpacks itself into a temporary folder and runs
# this script from there; the build it installs is payload/ beside it.
#
#   Zemora-Setup-<version>.run                 install for this user
#   Zemora-Setup-<version>.run -- OPTIONS      (options go after "--")
#
#   --prefix DIR       where the program goes (default ~/.local/opt/zemora).
#                      An update without it goes where the running copy was
#                      installed.
#   --silent,  /S      print nothing; what happened is in PREFIX/install.log
#   --update,  /UPDATE an update that the running program started just before
#                      it quits: wait until nothing runs from the installed
#                      copy any more (at most --wait-secs), then replace it
#   --restart, /R      start the program when done: the new copy, or the one
#                      that is still installed when the update failed
#   --wait-secs N      how long an update waits for the running copy (120)
#
# The program's updater starts the downloaded installer with "/S", "/UPDATE"
# and "/R"; the installer's header hands arguments that do not start with
# "-" to this script unchanged. It also sets ZEM_UPDATE_PID (the program that
# is about to quit) and ZEM_UPDATE_FROM (the folder it runs from).
#
# The installed copy:
#   PREFIX/current -> app-<version>.<id>   the copy that runs (a symbolic link)
#   PREFIX/app-<version>.<id>/             zemora, its helpers, resources/, VERSION
#   PREFIX/install.log                     what each run of this script did
#   ~/.local/bin/zemora                    launcher: PREFIX/current/zemora
#   ~/.local/share/applications/com.zemora.desktop.desktop
#
# A new copy is staged beside the old one in PREFIX, checked against the
# installer's list of checksums, and put in place by replacing the "current"
# link in one rename: at every moment "current" names a complete copy, the
# old one until the new one is in place. The old copy is removed after that.
# Any failure before the switch removes what this run made and leaves the
# installed copy as it was.
#
# Exit status: 0 installed, 1 not installed (the reason on standard error
# and in the log), 2 a wrong option.
set -uo pipefail
umask 022

readonly here=$(cd "$(dirname "$0")" && pwd -P)
readonly payload=$here/payload
readonly launcher_mark="# Zemora launcher (made by its installer)"

silent=0 update=0 restart=0 prefix="" wait_secs=120
log_file="" made_prefix="" stage="" target="" link_tmp="" still_running=0

stamp() { date -u +%Y-%m-%dT%H:%M:%SZ; }

note() {
  if [ -n "$log_file" ]; then printf '%s %s\n' "$(stamp)" "$*" >>"$log_file" 2>/dev/null || true; fi
}

say() {
  if [ "$silent" = 0 ]; then printf 'zemora-setup: %s\n' "$*"; fi
  note "$*"
}

usage() {
  sed -n '6,19s/^# \{0,1\}//p' "$0"
}

# The installed copy's launcher program, when there is one to start.
start_installed() {
  local exe=$prefix/current/zemora
  [ -n "$prefix" ] && [ -x "$exe" ] || return 1
  (
    unset ZEM_UPDATE_PID ZEM_UPDATE_FROM
    cd "${HOME:-/}" 2>/dev/null || cd /
    exec setsid -f "$exe" </dev/null >/dev/null 2>&1
  )
}

# Removes what this run made, reports, and ends. The installed copy (the one
# "current" names) is never touched here.
fail() {
  printf 'zemora-setup: %s\n' "$*" >&2
  note "failed: $*"
  [ -n "$link_tmp" ] && rm -f -- "$link_tmp"
  [ -n "$stage" ] && rm -rf -- "$stage"
  [ -n "$target" ] && rm -rf -- "$target"
  if [ -n "$made_prefix" ] && [ ! -e "$prefix/current" ]; then
    rm -rf -- "$made_prefix"
  elif [ "$restart" = 1 ] && [ "$still_running" = 0 ] && start_installed; then
    note "started the installed copy again"
  fi
  exit 1
}

trap 'fail "interrupted; nothing was changed"' INT TERM HUP

while [ $# -gt 0 ]; do
  case "$1" in
    /S | --silent) silent=1 ;;
    /UPDATE | --update) update=1 ;;
    /R | --restart) restart=1 ;;
    --prefix)
      [ $# -ge 2 ] && [ -n "$2" ] || { echo "zemora-setup: --prefix needs a folder" >&2; exit 2; }
      prefix=$2
      shift
      ;;
    --prefix=*) prefix=${1#--prefix=} ;;
    --wait-secs)
      [ $# -ge 2 ] && [[ $2 =~ ^[0-9]+$ ]] || { echo "zemora-setup: --wait-secs needs a number of seconds" >&2; exit 2; }
      wait_secs=$2
      shift
      ;;
    -h | --help) usage; exit 0 ;;
    *) echo "zemora-setup: unknown option: $1 (--help lists the options)" >&2; exit 2 ;;
  esac
  shift
done

# --- what is installed, and where ------------------------------------------

[ -n "${HOME:-}" ] || fail "HOME is not set, so there is no folder to install into; give one with --prefix"

# An update goes where the running copy was installed: a folder of this
# layout, which this script marked.
if [ -z "$prefix" ] && [ "$update" = 1 ] && [ -n "${ZEM_UPDATE_FROM:-}" ]; then
  from_parent=$(dirname -- "$ZEM_UPDATE_FROM")
  if [ -f "$ZEM_UPDATE_FROM/.zemora-installed" ] && [ -L "$from_parent/current" ] && [ -f "$from_parent/.zemora-prefix" ]; then
    prefix=$from_parent
  fi
fi
[ -n "$prefix" ] || prefix=$HOME/.local/opt/zemora
case "$prefix" in
  /*) ;;
  *) prefix=${USER_PWD:-$PWD}/$prefix ;;
esac
prefix=$(realpath -m -- "$prefix") || fail "the folder $prefix cannot be used; give another one with --prefix"
case "$prefix" in
  / | "$(realpath -m -- "$HOME")" | /usr | /usr/* | /etc | /etc/*)
    fail "refusing to install into $prefix: give the program a folder of its own with --prefix" ;;
esac

if [ ! -f "$payload/zemora" ] || [ ! -x "$payload/zemora" ] || [ ! -f "$payload/VERSION" ] ||
  [ ! -f "$payload/.manifest.sha256" ]; then
  fail "this installer holds no complete program (payload/zemora, VERSION or the checksum list is missing); download the installer again"
fi
version=$(head -n 1 -- "$payload/VERSION")
[[ $version =~ ^[0-9]+(\.[0-9]+){0,3}$ ]] || fail "the installer's version file holds no version number: $version"

if [ ! -d "$prefix" ]; then
  # The outermost folder this run makes, which a failure removes again.
  top=$prefix
  while [ ! -e "$(dirname -- "$top")" ]; do top=$(dirname -- "$top"); done
  made_prefix=$top
  if ! err=$(mkdir -p -- "$prefix" 2>&1); then
    fail "cannot create $prefix (${err##*: }); choose a folder you can write with --prefix"
  fi
fi
# A folder this script did not make holds someone else's files.
if [ ! -f "$prefix/.zemora-prefix" ]; then
  if [ -n "$(ls -A -- "$prefix" 2>/dev/null)" ]; then
    fail "$prefix already holds other files; choose an empty folder or a new one with --prefix"
  fi
  if ! err=$( (: >"$prefix/.zemora-prefix") 2>&1); then
    fail "cannot write to $prefix (${err##*: }); choose a folder you can write with --prefix"
  fi
fi
log_file=$prefix/install.log
if ! (: >>"$log_file") 2>/dev/null; then
  log_file=""
  fail "cannot write to $prefix; choose a folder you can write with --prefix"
fi

# One installation at a time in a prefix.
exec 9>>"$prefix/.install.lock" || fail "cannot write to $prefix"
flock -w 60 9 || fail "another installation into $prefix has not finished within 60 s"

say "installing Zemora $version into $prefix"

# --- the running copy -------------------------------------------------------

# Processes whose program lies in the prefix (a process that has ended but
# not been collected has no program any more and is not counted).
running_from_prefix() {
  local p exe
  for p in /proc/[0-9]*; do
    exe=$(readlink -- "$p/exe" 2>/dev/null) || continue
    case "$exe" in "$prefix"/*) printf '%s ' "${p#/proc/}" ;; esac
  done
}

# Whether the process runs (not a zombie).
alive() {
  local stat
  [[ $1 =~ ^[0-9]+$ ]] || return 1
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  case "${stat%% *}" in Z | X | x) return 1 ;; esac
  return 0
}

running() {
  local pids
  pids=$(running_from_prefix)
  if [ "$update" = 1 ] && [ -n "${ZEM_UPDATE_PID:-}" ] && alive "$ZEM_UPDATE_PID"; then
    case " $pids" in *" $ZEM_UPDATE_PID "*) ;; *) pids="$pids$ZEM_UPDATE_PID " ;; esac
  fi
  printf '%s' "${pids% }"
}

if [ "$update" = 1 ]; then
  deadline=$((SECONDS + wait_secs))
  pids=$(running)
  [ -z "$pids" ] || say "waiting for Zemora to quit (process $pids)"
  while [ -n "$pids" ]; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      still_running=1
      fail "Zemora is still running (process $pids) after $wait_secs s, so the update was not installed; quit Zemora and run the installer again"
    fi
    sleep 0.2
    pids=$(running)
  done
else
  pids=$(running)
  if [ -n "$pids" ]; then
    still_running=1
    fail "Zemora is running from $prefix (process $pids); quit it first, then run the installer again"
  fi
fi

# --- stage, check, switch ---------------------------------------------------

stage=$(mktemp -d -- "$prefix/.staging.XXXXXX" 2>/dev/null) || { stage=""; fail "cannot write to $prefix"; }
if ! err=$(cp -a -- "$payload/." "$stage/" 2>&1); then
  fail "could not copy the program into $prefix: ${err##*: }"
fi
if ! (cd -- "$stage" && sha256sum --check --quiet --strict .manifest.sha256) >/dev/null 2>&1; then
  fail "the copy in $prefix does not match the installer's checksums; nothing was changed (download the installer again)"
fi
: >"$stage/.zemora-installed" && chmod 755 -- "$stage" || fail "cannot write to $prefix"

target=$prefix/app-$version.${stage##*/.staging.}
mv -T -- "$stage" "$target" || fail "could not put the new copy in place in $prefix"
stage=""

link_tmp=$prefix/.current.$$
ln -sfn -- "${target##*/}" "$link_tmp" || fail "could not switch to the new copy in $prefix"
mv -Tf -- "$link_tmp" "$prefix/current" || fail "could not switch to the new copy in $prefix"
link_tmp=""
installed=$target
target=""
trap 'note "interrupted after the switch"; exit 1' INT TERM HUP
say "Zemora $version is installed in $installed"

# --- after the switch: nothing here can undo the installation ---------------

for old in "$prefix"/app-* "$prefix"/.staging.*; do
  [ "$old" != "$installed" ] && [ -d "$old" ] && [ ! -L "$old" ] || continue
  case "$old" in
    "$prefix"/app-*) [ -f "$old/.zemora-installed" ] || continue ;;
  esac
  if rm -rf -- "$old"; then note "removed $old"; else say "warning: could not remove the old copy $old"; fi
done

# Text inside single quotes for sh.
sh_quote() { printf "'%s'" "${1//\'/\'\\\'\'}"; }
# One argument of a desktop entry's Exec key.
exec_quote() {
  local s=${1//\\/\\\\}
  s=${s//\"/\\\"}
  s=${s//\`/\\\`}
  s=${s//\$/\\\$}
  s=${s//%/%%}
  s="\"$s\""
  # The entry's own escapes come on top of the quoting: every backslash twice.
  printf '%s' "${s//\\/\\\\}"
}
# Writes $2 to $1 through a file beside it and a rename.
put_file() {
  local tmp
  mkdir -p -- "$(dirname -- "$1")" 2>/dev/null || return 1
  tmp=$(mktemp -- "$1.XXXXXX" 2>/dev/null) || return 1
  if printf '%s' "$2" >"$tmp" && chmod "$3" -- "$tmp" && mv -f -- "$tmp" "$1"; then return 0; fi
  rm -f -- "$tmp"
  return 1
}

bin_dir=$HOME/.local/bin
apps_dir=${XDG_DATA_HOME:-$HOME/.local/share}/applications
launcher=$bin_dir/zemora
if [ -e "$launcher" ] && ! grep -qxF -- "$launcher_mark" "$launcher" 2>/dev/null; then
  say "warning: $launcher is not Zemora's launcher and was left as it is; start Zemora with $prefix/current/zemora"
elif put_file "$launcher" "#!/bin/sh
$launcher_mark
exec $(sh_quote "$prefix/current/zemora") \"\$@\"
" 755; then
  note "wrote $launcher"
else
  say "warning: could not write the launcher $launcher; start Zemora with $prefix/current/zemora"
fi

icon=$prefix/current/share/icons/128x128.png
if put_file "$apps_dir/com.zemora.desktop.desktop" "[Desktop Entry]
Type=Application
Name=Zemora
Exec=$(exec_quote "$prefix/current/zemora") %F
Icon=$icon
Terminal=false
Categories=Development;Utility;
" 644; then
  note "wrote $apps_dir/com.zemora.desktop.desktop"
else
  say "warning: could not write the menu entry in $apps_dir"
fi

if [ "$restart" = 1 ]; then
  if start_installed; then say "started Zemora $version"; else say "warning: could not start $prefix/current/zemora"; fi
fi
exit 0
