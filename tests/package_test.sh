#!/usr/bin/env bash
# Builds the Debian package with CPack into a temporary folder, checks its dependencies and
# contents, unpacks it (without installing) and runs the unpacked programs and module.
# usage: package_test.sh BUILD_DIR PYTHON
set -euo pipefail
build=$(cd "$1" && pwd)
python=${2:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/voxda-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "package_test: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" > "$work/cpack.log" 2>&1 \
    || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$work"/voxda_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libsdl2 libstdc++6 ${python:+python3-numpy}; do
    [[ $depends == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
done
if [ -n "$python" ]; then
    version=$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
    [[ $depends == *"python3 (>= $version)"* ]] || fail "Depends does not name Python $version: $depends"
fi

dpkg-deb -x "$deb" "$work/root"
usr=$work/root/usr
for file in bin/voxda bin/voxda-track bin/voxda-da bin/voxda-optics share/voxda/font.dat \
    share/voxda/lattices/fodo.toml share/voxda/lattices/vffag-ring.toml share/doc/voxda/font.LICENSE; do
    [ -e "$usr/$file" ] || fail "the package lacks /usr/$file"
done
for program in "$usr"/bin/*; do
    name=$(basename "$program")
    [ -f "$usr/share/bash-completion/completions/$name" ] || fail "the package lacks the completion of $name"
    if grep -q '^VOXDA_HELP2MAN:FILEPATH=/' "$build/CMakeCache.txt"; then
        [ -f "$usr/share/man/man1/$name.1.gz" ] || fail "the package lacks the gzipped manual page of $name"
    fi
done
cd "$work"
"$usr/bin/voxda-track" --fast --frames 3 > unpacked.csv
"$build/voxda-track" --fast --frames 3 > built.csv
cmp -s unpacked.csv built.csv || fail "the packaged voxda-track prints other rows"
"$usr/bin/voxda-da" --amplitude 10mm:90mm:5 --angles 0:90:3 --cells 10 --quiet -o unpacked > /dev/null
"$build/voxda-da" --amplitude 10mm:90mm:5 --angles 0:90:3 --cells 10 --quiet -o built > /dev/null
cmp -s unpacked-da.csv built-da.csv || fail "the packaged voxda-da writes another aperture"
"$usr/bin/voxda-optics" --energy 700:900:3 > unpacked-optics.csv
"$build/voxda-optics" --energy 700:900:3 > built-optics.csv
cmp -s unpacked-optics.csv built-optics.csv || fail "the packaged voxda-optics prints other rows"
if [ -n "$python" ]; then
    [ -f "$usr"/lib/python3/dist-packages/voxda*.so ] || fail "the package lacks the Python module"
    PYTHONPATH=$usr/lib/python3/dist-packages "$python" -c "
import voxda
print(voxda.track(voxda.make_beam(), 10)[1].max())
scan = voxda.da_scan(amplitude=('10mm', '90mm', 5), angles=(0, 90, 3), cells=10)
with open('built.csv') as table:
    assert [int(line.split(',')[8]) for line in table.read().split()[1:]] == \\
        scan['particles']['lost_at_cell'].tolist()" > max.txt || fail "the packaged module does not import or scan"
    [ "$(cat max.txt)" = "-1" ] || fail "the packaged module tracks differently: $(cat max.txt)"
fi
echo "package_test: the package holds working programs"
