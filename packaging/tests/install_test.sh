#!/usr/bin/env bash
# `cmake --install` into temporary roots puts what a user needs in place, for
# the configured prefix and for a prefix given at install time, and the
# Debian package builds with its dependencies declared, under /usr.
#   install_test.sh <build dir> <install prefix> <version> <application folder>
#                   <configuration folder> <application folder as set by hand, or "">
set -euo pipefail
build=$1
prefix=$2
version=$3
app_dir=$4
sysconf_dir=$5
app_dir_setting=$6

work=$(mktemp -d)
# Installing writes build/install_manifest.txt, which lists a real install's
# files for its removal: keep the one that is there.
manifest="$build/install_manifest.txt"
[[ ! -e $manifest ]] || cp -p "$manifest" "$work/manifest"
cleanup() {
  if [[ -e "$work/manifest" ]]; then cp -p "$work/manifest" "$manifest"; else rm -f "$manifest"; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
desktop=0
[[ ! -d "$build/gui" ]] || desktop=1

# check_install <staged root> <prefix> <application folder> <configuration folder>
check_install() {
  local stage=$1 prefix=$2 app=$3 etc=$4
  local root="$stage$prefix"
  for program in quor-shim quor-mcp-bridge quor-daemon; do
    [[ -x "$root/bin/$program" ]] || fail "$prefix/bin/$program is missing or not executable"
  done
  [[ -x "$root/libexec/quor/quor-daemon-user-config" ]] || fail "the service's configuration helper is missing"
  [[ -f "$root/share/doc/quor/README.md" ]] || fail "the README is missing"

  # The service starts the installed daemon after its configuration helper.
  local unit="$root/lib/systemd/user/quor-daemon.service"
  [[ -f $unit ]] || fail "the user service is missing under $prefix"
  grep -qxF "ExecStart=$prefix/bin/quor-daemon" "$unit" || fail "ExecStart does not name $prefix/bin/quor-daemon"
  grep -qxF "ExecStartPre=$prefix/libexec/quor/quor-daemon-user-config" "$unit" || fail "ExecStartPre is wrong"
  grep -qx "WantedBy=default.target" "$unit" || fail "the service is not started with the user's session"

  ((desktop)) || return 0
  grep -qx "@include common-auth" "$stage$etc/pam.d/quor" || fail "the lock's PAM service is not in $etc/pam.d"
  for program in quor-setup quor-gui quor-install-front-end quor-restore-agent-configs; do
    [[ -x "$stage$app/bin/$program" ]] || fail "$app/bin/$program is missing"
  done
  grep -qF "app_dir='$app'" "$stage$app/share/uninstall.sh" || fail "uninstall.sh does not name $app"
  grep -qF "bin_dir='$prefix/bin'" "$stage$app/share/uninstall.sh" || fail "uninstall.sh does not name $prefix/bin"

  # The application menu's entry starts quor-setup and is valid.
  local entry="$root/share/applications/quor.desktop"
  local report
  report=$(desktop-file-validate "$entry") && [[ -z $report ]] || fail "quor.desktop: $report"
  [[ $(desktop_exec "$entry") == "$app/bin/quor-setup" ]] ||
    fail "quor.desktop does not start $app/bin/quor-setup: $(grep Exec= "$entry")"
  grep -qx "Icon=quor" "$entry" || fail "quor.desktop names no quor icon"
  for size in 16 22 24 32 48 64 128 256; do
    local icon="$root/share/icons/hicolor/${size}x${size}/apps/quor.png"
    [[ $(file -b "$icon") == "PNG image data, $size x $size, 8-bit/color RGBA, non-interlaced" ]] ||
      fail "the ${size}px icon is wrong: $(file -b "$icon")"
  done
}

# The program and arguments of a desktop entry's Exec, one a line, read as
# GLib reads them.
desktop_exec() {
  /usr/bin/python3 - "$1" <<'EOF'
import sys
from gi.repository import GLib
entry = GLib.KeyFile()
entry.load_from_file(sys.argv[1], GLib.KeyFileFlags.NONE)
_, argv = GLib.shell_parse_argv(entry.get_string("Desktop Entry", "Exec"))
print("\n".join(arg.replace("%%", "%") for arg in argv))
EOF
}

# What an install staged under <root> outside the folders it may write.
outside() {
  local stage=$1
  shift
  (cd "$stage" && find . ! -type d) | sed 's/^\.//' | while IFS= read -r file; do
    local allowed=0 dir
    for dir in "$@"; do
      [[ $file != "$dir"/* ]] || allowed=1
    done
    ((allowed)) || printf '%s\n' "$file"
  done
}

# The configured prefix, staged with DESTDIR; nothing outside the temporary root is touched.
DESTDIR="$work/root" cmake --install "$build" >"$work/install.log"
check_install "$work/root" "$prefix" "$app_dir" "$sysconf_dir"
# Nothing of the tests or benchmarks.
if leftovers=$(cd "$work/root" && find . \( -name '*-tests' -o -name '*-bench' -o -name '*-testing' \) | grep .); then
  fail "test programs installed: $leftovers"
fi

# A prefix given at install time: everything lands inside it, the files that
# name installed paths name those of this prefix. A user's own prefix and a
# staging folder that GNUInstallDirs would pair with /etc/opt.
for user_prefix in '/home/a "user" 50%/.local' /opt/stage; do
  stage="$work/user"
  rm -rf "$stage"
  DESTDIR="$stage" cmake --install "$build" --prefix "$user_prefix" >"$work/install.log"
  user_app=${app_dir_setting:-$user_prefix/opt/quor}
  check_install "$stage" "$user_prefix" "$user_app" "$user_prefix/etc"
  if stray=$(outside "$stage" "$user_prefix" "$user_app" | grep .); then
    fail "an install into $user_prefix wrote outside it: $stray"
  fi
done

# The installed daemon is the shipped program (it stops at its command line).
[[ $("$work/root$prefix/bin/quor-daemon" --version) == "quor-daemon $version" ]] || fail "quor-daemon --version"

# The helper writes the per-user file once, paths escaped, and never again.
helper="$work/root$prefix/libexec/quor/quor-daemon-user-config"
home="$work/home \"quoted\""
mkdir -p "$home"
HOME="$home" XDG_RUNTIME_DIR=/run/user/4242 XDG_STATE_HOME= "$helper"
config="$home/.config/quor/daemon.json"
expected=$(printf '{\n  "socket_path": "/run/user/4242/quor.sock",\n  "data_dir": "%s/.local/state/quor"\n}' \
  "${home//\"/\\\"}")
[[ $(cat "$config") == "$expected" ]] || fail "daemon.json written as: $(cat "$config")"
echo '{"socket_path":"/mine.sock"}' >"$config"
HOME="$home" XDG_RUNTIME_DIR=/run/user/4242 "$helper"
[[ $(cat "$config") == '{"socket_path":"/mine.sock"}' ]] || fail "an existing daemon.json was changed"
[[ -z $(find "$home/.config/quor" -name '.daemon.json.*') ]] || fail "a temporary file was left"

# The package, in a folder of its own.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack -G DEB"; }
deb=$(find "$work/package" -maxdepth 1 -name 'quor_*.deb')
[[ -n $deb ]] || fail "no package was written"
depends=$(dpkg-deb --field "$deb" Depends)
for library in libc6 libsqlite3-0 libsodium23 libssl3 libtomlplusplus3; do
  [[ $depends == *"$library"* ]] || fail "Depends lacks $library: $depends"
done
[[ $(dpkg-deb --field "$deb" Version) == "$version" ]] || fail "package version"
# Its files as installed: under /usr, /etc and the application folder only.
dpkg-deb --extract "$deb" "$work/package/root"
if stray=$(outside "$work/package/root" /usr /etc "${app_dir_setting:-/opt/quor}" | grep .); then
  fail "the package has files where it may not: $stray"
fi
[[ ! -e "$work/package/root/usr/local" ]] || fail "the package has /usr/local"
# The desktop programs start xdg-open and pkexec.
if ((desktop)); then
  for program in xdg-utils pkexec; do
    [[ $depends == *"$program"* ]] || fail "Depends lacks $program: $depends"
  done
fi
check_install "$work/package/root" /usr "${app_dir_setting:-/opt/quor}" /etc
# Every file under /etc is a conffile, and nothing else is.
dpkg-deb --control "$deb" "$work/package/control"
etc_files=$(cd "$work/package/root" && find etc -type f 2>/dev/null | sed 's|^|/|' | sort)
conffiles=$(sort "$work/package/control/conffiles" 2>/dev/null || true)
[[ $conffiles == "$etc_files" ]] || fail "conffiles: '$conffiles', files under /etc: '$etc_files'"
((!desktop)) || [[ $conffiles == *"/etc/pam.d/quor"* ]] || fail "/etc/pam.d/quor is no conffile"

# lintian finds no error but those of a package made outside Debian's tools.
lintian --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || true
if errors=$(grep '^E: ' "$work/lintian.log" |
  grep -Ev ': (dir-or-file-in-opt|no-copyright-file|no-changelog|debian-changelog-file-missing)( |$)' | grep .); then
  fail "lintian: $errors"
fi
echo "installed and packaged: $(basename "$deb") Depends: $depends"
