#!/usr/bin/env bash
# `cmake --install` into a temporary root puts what a user needs in place, and
# the Debian package builds with its dependencies declared.
#   install_test.sh <build dir> <install prefix> <version>
set -euo pipefail
build=$1
prefix=$2
version=$3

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

# Install into a temporary root; nothing outside it is touched.
DESTDIR="$work/root" cmake --install "$build" >"$work/install.log"
root="$work/root$prefix"

for program in quor-shim quor-mcp-bridge quor-daemon; do
  [[ -x "$root/bin/$program" ]] || fail "bin/$program is missing or not executable"
done
[[ -x "$root/libexec/quor/quor-daemon-user-config" ]] || fail "the service's configuration helper is missing"
[[ -f "$root/lib/systemd/user/quor-daemon.service" ]] || fail "the user service is missing"
[[ -f "$root/share/doc/quor/README.md" ]] || fail "the README is missing"
if [[ -d "$build/gui" ]]; then
  grep -qx "@include common-auth" "$work/root/etc/pam.d/quor" || fail "the lock's PAM service is missing"
fi
# Nothing of the tests or benchmarks.
if leftovers=$(cd "$work/root" && find . \( -name '*-tests' -o -name '*-bench' -o -name '*-testing' \) | grep .); then
  fail "test programs installed: $leftovers"
fi

# The service starts the installed daemon after its configuration helper.
unit="$root/lib/systemd/user/quor-daemon.service"
grep -qx "ExecStart=$prefix/bin/quor-daemon" "$unit" || fail "ExecStart does not name $prefix/bin/quor-daemon"
grep -qx "ExecStartPre=$prefix/libexec/quor/quor-daemon-user-config" "$unit" || fail "ExecStartPre is wrong"
grep -qx "WantedBy=default.target" "$unit" || fail "the service is not started with the user's session"

# The installed daemon is the shipped program (it stops at its command line).
[[ $("$root/bin/quor-daemon" --version) == "quor-daemon $version" ]] || fail "quor-daemon --version"

# The helper writes the per-user file once, paths escaped, and never again.
home="$work/home \"quoted\""
mkdir -p "$home"
HOME="$home" XDG_RUNTIME_DIR=/run/user/4242 XDG_STATE_HOME= "$root/libexec/quor/quor-daemon-user-config"
config="$home/.config/quor/daemon.json"
expected=$(printf '{\n  "socket_path": "/run/user/4242/quor.sock",\n  "data_dir": "%s/.local/state/quor"\n}' \
  "${home//\"/\\\"}")
[[ $(cat "$config") == "$expected" ]] || fail "daemon.json written as: $(cat "$config")"
echo '{"socket_path":"/mine.sock"}' >"$config"
HOME="$home" XDG_RUNTIME_DIR=/run/user/4242 "$root/libexec/quor/quor-daemon-user-config"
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
contents=$(dpkg-deb --contents "$deb")
# The desktop programs start xdg-open and pkexec.
if grep -q '/bin/quor-gui$' <<<"$contents"; then
  for program in xdg-utils pkexec; do
    [[ $depends == *"$program"* ]] || fail "Depends lacks $program: $depends"
  done
fi
for file in "bin/quor-shim" "bin/quor-mcp-bridge" "bin/quor-daemon" "lib/systemd/user/quor-daemon.service"; do
  grep -q " \.$prefix/$file\$" <<<"$contents" || fail "the package lacks $prefix/$file"
done
echo "installed and packaged: $(basename "$deb") Depends: $depends"
