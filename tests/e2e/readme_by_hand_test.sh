#!/usr/bin/env bash
# The README's run by hand, with its commands as written, installs exactly what the demo installs,
# and the demo's runs (install, uninstall with the maintenance copy, install with pages) log no
# ERROR. Arguments: the build tree (standing for build/release), the source tree, a work folder.
set -euo pipefail
build=$1
source=$2
work=$3
rm -rf "$work"
mkdir -p "$work/top/build" "$work/demo-build"
ln -s "$build" "$work/top/build/release"
for folder in samples tools engine; do ln -s "$build/$folder" "$work/demo-build/$folder"; done

# The commands of the README's section "Running the engine by hand", from its first code block.
awk '/^## Running the engine by hand/ { inside = 1; next }
     inside && /^```/ { if (++fences == 2) exit; next }
     inside && fences == 1' "$source/README.md" >"$work/by-hand.sh"
grep -q 'setup.exe /_QuietInstallation=true' "$work/by-hand.sh"
echo 'echo "machine root: $m"' >>"$work/by-hand.sh"
(cd "$work/top" && TMPDIR="$work" bash "$work/by-hand.sh") >"$work/by-hand.out" 2>&1
if ! grep -qx "exit code 0" "$work/by-hand.out"; then
    echo "the README's run by hand did not end with exit code 0:" >&2
    cat "$work/by-hand.out" >&2
    exit 1
fi
m=$(sed -n 's/^machine root: //p' "$work/by-hand.out")

bash "$source/samples/demo.sh" "$work/demo-build" >"$work/demo.out" 2>&1

# The demo's view of its machine after its quiet install, and the same view of the machine of the
# run by hand, printed by the demo's own code.
awk '/^-- Installed tree/ { inside = 1 } /^-- Warnings and errors/ && inside { exit } inside' \
    "$work/demo.out" >"$work/demo-machine.txt"
export JX_MACHINE_ROOT=$m
JXMACHINE="$build/tools/jxmachine"
eval "$(grep -E '^(PRODUCT|PROGRAM_DIR|MAINT_DIR)=' "$source/samples/demo.sh")"
eval "$(sed -n '/^or_none() {/,/^}/p; /^show_key() {/,/^}/p; /^show_machine() {/,/^}/p' "$source/samples/demo.sh")"
show_machine >"$work/by-hand-machine.txt"
if ! diff -u "$work/demo-machine.txt" "$work/by-hand-machine.txt"; then
    echo "the run by hand installed something else than the demo" >&2
    exit 1
fi
# The COM server is registered: the system's registration program ran.
if ! grep -q 'InprocServer32' "$work/by-hand-machine.txt"; then
    echo "the COM server's class is not registered: the machine's regsvr32.exe did not run" >&2
    exit 1
fi

# Each of the demo's three runs ended with 0.
if [ "$(grep -c '^Exit code: ' "$work/demo.out")" != 3 ] || grep -n '^Exit code: ' "$work/demo.out" | grep -v ': 0$'; then
    echo "a run of the demo did not end with exit code 0:" >&2
    cat "$work/demo.out" >&2
    exit 1
fi
# Every section of the demo shows something, "(none)" when it has nothing to show; the notes below a
# heading ("   (...)") are no content.
empty=$(awk '/^(--|==) / { if (heading != "") print heading; heading = ($1 == "--") ? $0 : ""; next }
             /^   \(/ || /^$/ { next }
             { heading = "" }
             END { if (heading != "") print heading }' "$work/demo.out")
if [ -n "$empty" ]; then
    printf 'a section of the demo shows nothing:\n%s\n' "$empty" >&2
    exit 1
fi
# After the uninstall every part of the product is gone, and each section says so.
awk '/^== Uninstalling/ { inside = 1; next } /^== / { inside = 0 }
     inside && /^-- (Installed tree|Maintenance folder|Registry|Services)/ { getline; print }' \
    "$work/demo.out" >"$work/after-uninstall.txt"
if [ "$(sort -u "$work/after-uninstall.txt")" != "(none)" ] || [ "$(wc -l <"$work/after-uninstall.txt")" != 7 ]; then
    echo "after the uninstall a section does not read (none):" >&2
    cat "$work/after-uninstall.txt" >&2
    exit 1
fi

if grep -n 'ERROR' "$work/demo.out" "$work/by-hand.out"; then
    echo "a sound run logged an ERROR" >&2
    exit 1
fi
rm -rf "$m"
echo "readme by hand: ok"
