#!/bin/sh
# jxpack's command line: a folder goes through make, list, verify and extract unchanged, and the
# package appended to a program is found there again.
set -eu
jxpack="$1"
work="$2"
rm -rf "$work"
mkdir -p "$work/in/sub/deeper" "$work/in/empty"
export JX_MACHINE_ROOT="$work/machine"
printf 'hello' > "$work/in/a.txt"
: > "$work/in/empty.bin"
head -c 70000 /dev/urandom > "$work/in/sub/random.bin"
printf 'MZ not really a program' > "$work/in/sub/deeper/tool.exe"

"$jxpack" make "$work/config.wpk" "$work/in" --root '$CONFIG' --block-size 16384 \
    --file-version sub/deeper/tool.exe=1.2.3.4
"$jxpack" list "$work/config.wpk" > "$work/list.txt"
grep -q 'package \$CONFIG' "$work/list.txt"
grep -q 'sub\\deeper\\tool.exe  version 1.2.3.4' "$work/list.txt"
"$jxpack" verify "$work/config.wpk" > "$work/verify.txt"
grep -q 'verify: ok' "$work/verify.txt"
# It says how many packages it found and where they end, against the carrier's end.
size=$(wc -c < "$work/config.wpk")
grep -q "^packages: 1 (\$CONFIG); the last ends at byte $size, the carrier at byte $size" "$work/verify.txt"
"$jxpack" extract "$work/config.wpk" "$work/out"
diff -r "$work/in" "$work/out/\$CONFIG"

# Appended to a copy of the tool itself (an ELF program), the package is found after its image.
cp "$jxpack" "$work/setup.exe"
"$jxpack" append "$work/setup.exe" "$work/config.wpk"
"$jxpack" extract "$work/setup.exe" "$work/out2"
diff -r "$work/in" "$work/out2/\$CONFIG"

# A damaged package fails verification.
cp "$work/config.wpk" "$work/bad.wpk"
size=$(wc -c < "$work/bad.wpk")
printf '\377\377\377\377' | dd of="$work/bad.wpk" bs=1 seek=$((size - 100)) conv=notrunc 2>/dev/null
if "$jxpack" verify "$work/bad.wpk" > "$work/bad.txt"; then
    echo "a damaged package passed verification" >&2
    exit 1
fi
grep -q '^90000001-00000005' "$work/bad.txt"
# A setup cut inside its last package fails verification too.
head -c $(($(wc -c < "$work/setup.exe") - 30)) "$work/setup.exe" > "$work/cut.exe"
if "$jxpack" verify "$work/cut.exe" > "$work/cut.txt"; then
    echo "a setup cut inside its last package passed verification" >&2
    exit 1
fi
grep -q 'verify: FAILED' "$work/cut.txt"
# The appended packages follow their list: a setup cut after the list, exactly where the package
# begins, fails verification with the packages it misses.
cp "$jxpack" "$work/listed.exe"
"$jxpack" append "$work/listed.exe" "$work/config.wpk"
at=$("$jxpack" list "$work/listed.exe" | sed -n 's/^package \$CONFIG at \([0-9]*\):.*/\1/p')
head -c "$at" "$work/listed.exe" > "$work/boundary.exe"
if "$jxpack" verify "$work/boundary.exe" > "$work/boundary.txt"; then
    echo "a setup cut between two packages passed verification" >&2
    exit 1
fi
grep -q 'before the packages it lists: \$CONFIG' "$work/boundary.txt"
# A package whose name the program holds already is not appended: the program stays as it was.
size=$(wc -c < "$work/listed.exe")
if "$jxpack" append "$work/listed.exe" "$work/config.wpk" 2> "$work/twice.err"; then
    echo "a package name was appended twice" >&2
    exit 1
fi
grep -q 'would then hold twice' "$work/twice.err"
[ "$(wc -c < "$work/listed.exe")" -eq "$size" ]
# Two packages of one name in a carrier fail verification.
cat "$work/config.wpk" "$work/config.wpk" > "$work/twice.wpk"
if "$jxpack" verify "$work/twice.wpk" > "$work/twice.txt"; then
    echo "two packages of one name passed verification" >&2
    exit 1
fi
grep -q 'a second package of this name' "$work/twice.txt"
# --help is the usage on stdout and no failure; a wrong command line is the usage on stderr and
# exit code 2.
for help in "--help" "-h" "make --help"; do
    # shellcheck disable=SC2086 # the arguments are split on purpose
    "$jxpack" $help > "$work/help.out" 2> "$work/help.err"
    grep -q '^usage:' "$work/help.out"
    [ ! -s "$work/help.err" ]
done
check_wrong() {
    code=0
    "$jxpack" "$@" > "$work/wrong.out" 2> "$work/wrong.err" || code=$?
    if [ "$code" -ne 2 ] || ! grep -q '^usage:' "$work/wrong.err" || [ -s "$work/wrong.out" ]; then
        echo "jxpack $*: exit code $code, not the usage on stderr with 2" >&2
        exit 1
    fi
}
check_wrong
check_wrong frobnicate
check_wrong list
check_wrong make "$work/x.wpk" "$work/in" --block-size 12x
check_wrong make "$work/x.wpk" "$work/in" --bogus
check_wrong verify "$work/config.wpk" -v many
[ ! -e "$work/x.wpk" ]
# Every error names its file; a file without packages is not a package file, not a damaged one; a
# sound carrier prints no heading of an empty error list.
check_error() { # expected text, jxpack arguments...
    expected=$1
    shift
    code=0
    "$jxpack" "$@" > "$work/error.out" 2> "$work/error.err" || code=$?
    if [ "$code" -ne 1 ] || ! grep -qF -- "$expected" "$work/error.err"; then
        echo "jxpack $*: exit code $code, not 1 with \"$expected\": $(cat "$work/error.err")" >&2
        exit 1
    fi
}
printf 'not a package, but long enough to hold a package header if it were one, and then some' > "$work/text.txt"
: > "$work/empty.wpk"
check_error "$work/text.txt is not a package file: it holds no package" list "$work/text.txt"
check_error "$work/empty.wpk is not a package file: it is empty" extract "$work/empty.wpk" "$work/out3"
check_error "$work/missing.wpk could not be opened (Windows error 2)" list "$work/missing.wpk"
check_error "$work/cut.exe are damaged: 90000002-00000081" list "$work/cut.exe"
check_error "$work/g.wpk: not a GUID: {nope}" make "$work/g.wpk" "$work/in" --name '{nope}'
check_error "$work/text.txt is not a package file: it holds no package" append "$work/setup.exe" "$work/text.txt"
"$jxpack" verify "$work/missing.wpk" > "$work/missing.txt" || true
grep -q "^File Z:.*missing.wpk could not be opened\." "$work/missing.txt"
if grep -q 'Error list:' "$work/verify.txt"; then
    echo "a sound carrier's verification prints an empty error list" >&2
    exit 1
fi
grep -q 'Error list:' "$work/bad.txt"
echo "jxpack cli: ok"
