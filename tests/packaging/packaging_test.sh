#!/usr/bin/env bash
# The tool as it is shipped: the example systemd units pass systemd's own
# check, the bash completion completes the program's options, and
# `cpack -G DEB` makes a package holding the programs, manual pages,
# documentation, completion and units where Debian keeps them.
# Usage: packaging_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# systemd units, with the program and environment file of this build.
if command -v systemd-analyze >/dev/null; then
    sed -e "s|/usr/bin/corvane|$build_dir/corvane|g" -e "s|/etc/default/corvane|$work/corvane.default|" \
        "$source_dir/packaging/systemd/corvane-night.service" >"$work/corvane-night.service"
    cp "$source_dir/packaging/systemd/corvane-night.timer" "$source_dir/packaging/systemd/corvane.default" "$work/"
    (cd "$work" && systemd-analyze verify --man=no corvane-night.service corvane-night.timer) ||
        fail "systemd-analyze verify refused the units"
    grep -q '^EnvironmentFile=' "$work/corvane-night.service" || fail "the service reads no environment file"
    for name in CORVANE_HOME CORVANE_DRIVES CORVANE_JOBS; do
        grep -q "^$name=" "$work/corvane.default" || fail "corvane.default sets no $name"
    done
else
    echo "systemd-analyze not installed: unit check skipped"
fi

# Completion, with this build's program first on the PATH.
complete_word() {
    PATH="$build_dir:$PATH" bash -c 'source "$1"; COMP_WORDS=(corvane "$2"); COMP_CWORD=1; _corvane;
                                     printf "%s\n" "${COMPREPLY[@]}"' _ "$source_dir/packaging/completion/corvane" "$1"
}
[ "$(complete_word --ex)" = "--export" ] || fail "--ex completes to '$(complete_word --ex)'"
[ "$(complete_word --summ)" = "--summary-json" ] || fail "--summ completes to '$(complete_word --summ)'"
grep -qx '/SNEW' <<<"$(complete_word /)" || fail "/ does not offer /SNEW"
# Every option the help names is offered.
offered=$(complete_word --)
for option in $("$build_dir/corvane" --help | grep -oE '(^|[ ,|[])--[a-z][a-z-]*' | sed 's/^[ ,|[]//' | sort -u); do
    grep -qx -- "$option" <<<"$offered" || fail "-- does not offer $option"
done

# The Debian package.
command -v dpkg-deb >/dev/null || { echo "dpkg-deb not installed: package check skipped"; exit 0; }
(cd "$build_dir" && cpack -G DEB -B "$work/package" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/package/corvane_*.deb)
dpkg-deb --contents "$deb" >"$work/contents"
for path in ./usr/bin/corvane ./usr/bin/corvane-setup ./usr/bin/corvane-cdxcheck \
            ./usr/share/man/man1/corvane.1 ./usr/share/man/man1/corvane-setup.1 \
            ./usr/share/doc/corvane/README.md ./usr/share/doc/corvane/tables.md \
            ./usr/share/bash-completion/completions/corvane \
            ./usr/share/doc/corvane/examples/systemd/corvane-night.service \
            ./usr/share/doc/corvane/examples/systemd/corvane-night.timer; do
    grep -qE " $path(\.gz)?\$" "$work/contents" || fail "the package lacks $path"
done
dpkg-deb --field "$deb" Package | grep -qx corvane || fail "package name"
dpkg-deb --field "$deb" Depends | grep -q libc6 || fail "no library dependencies in Depends"
echo "packaging checks passed: $(basename "$deb")"
