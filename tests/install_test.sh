#!/usr/bin/env bash
# Installs the build into a temporary prefix and runs the installed programs from elsewhere:
# voxda-track and voxda-da give the built programs' output, the demo finds its installed font,
# and Debian's Python imports the installed module.
# usage: install_test.sh BUILD_DIR SOURCE_DIR PYTHON
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
python=${3:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/voxda-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "install_test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" > "$work/install.log" || fail "cmake --install failed"
[ -f "$prefix/share/voxda/font.dat" ] || fail "font.dat not installed"
[ -f "$prefix/share/doc/voxda/font.LICENSE" ] || fail "the font's licence is not installed"
cmp -s "$source/assets/font.dat" "$prefix/share/voxda/font.dat" || fail "installed font.dat differs"

# Every installed program has its bash completion, offering its options; and, where help2man made
# them, its manual page, which tells the options its --help tells.
for program in "$prefix"/bin/*; do
    name=$(basename "$program")
    completion=$prefix/share/bash-completion/completions/$name
    [ -f "$completion" ] || fail "no bash completion for $name"
    offered=$(bash -c 'source "$1"; COMP_WORDS=("$2" --h); COMP_CWORD=1; "${3}"; printf "%s\n" "${COMPREPLY[@]}"' \
              _ "$completion" "$name" "_${name//-/_}")
    printf '%s\n' "$offered" | grep -qx -- --help || fail "the completion of $name does not offer --help"
    if grep -q '^VOXDA_HELP2MAN:FILEPATH=/' "$build/CMakeCache.txt"; then
        page=$prefix/share/man/man1/$name.1.gz
        [ -f "$page" ] || fail "no gzipped manual page for $name"
        text=$(gzip -dc "$page") || fail "$name.1.gz is no gzip file"
        grep -q "^\.TH ${name^^} " <<< "$text" || fail "$name.1.gz is no manual page"
        grep -q -- '\\-\\-version' <<< "$text" || fail "$name.1.gz does not tell --version"
    fi
done
offered=$(bash -c 'source "$1"; COMP_WORDS=(voxda-da --par); COMP_CWORD=1; _voxda_da; echo "${COMPREPLY[*]}"' \
          _ "$prefix/share/bash-completion/completions/voxda-da")
[ "$offered" = --particles ] || fail "voxda-da --par completes to '$offered', not --particles"

mkdir "$work/elsewhere"
cd "$work/elsewhere"

# The installed tracker gives the built one's output.
"$prefix/bin/voxda-track" --fast --frames 5 --accelerate 1:3 --out installed.beam > installed.csv
"$build/voxda-track" --fast --frames 5 --accelerate 1:3 --out built.beam > built.csv
cmp -s installed.csv built.csv || fail "installed voxda-track prints other rows"
cmp -s installed.beam built.beam || fail "installed voxda-track writes another beam"

# The dynamic-aperture scan, when this build has it.
if [ -x "$build/voxda-da" ]; then
    [ -x "$prefix/bin/voxda-da" ] || fail "voxda-da not installed"
    "$prefix/bin/voxda-da" --amplitude 10mm:90mm:5 --angles 0:90:3 --cells 10 --quiet -o installed > /dev/null
    "$build/voxda-da" --amplitude 10mm:90mm:5 --angles 0:90:3 --cells 10 --quiet -o built > /dev/null
    cmp -s installed.csv built.csv || fail "installed voxda-da writes another table"
fi

# The installed demo, started here (no font.dat in this folder), draws with the installed font:
# its frame equals that of a run in a folder holding font.dat, and differs from that of a
# run without any font (placeholder glyphs), which the built program shows here.
demo() {  # program, capture folder
    VOXDA_DISPLAY=headless VOXDA_SCREEN=320x240 VOXDA_KEYS=Q@1 VOXDA_CAPTURE="$2:1-9" "$1" > /dev/null 2>&1 \
        || fail "$1 failed"
}
mkdir "$work/withfont" && cp "$source/assets/font.dat" "$work/withfont/"
demo "$build/voxda" "$work/warmup"  # writes the colour tables' cache, so that no run shows a progress bar
cp crarray.cgf "$work/withfont/"
demo "$prefix/bin/voxda" "$work/installed"
(cd "$work/withfont" && demo "$build/voxda" "$work/withfont/frames")
demo "$build/voxda" "$work/nofont"
last() { ls "$1"/frame*.bmp | tail -1; }  # the demo's frame, after what set-up presents
cmp -s "$(last "$work/installed")" "$(last "$work/withfont/frames")" \
    || fail "the installed demo did not draw with the installed font"
cmp -s "$(last "$work/nofont")" "$(last "$work/withfont/frames")" \
    && fail "a run without font.dat looks like one with it: the check above proves nothing"

# The lattice files are installed, and the installed fodo.toml is the programs' default: an edited
# copy changes what the installed tools compute, and the study tools copy it beside their outputs.
for lattice in fodo.toml fodo-dkd-fine.toml vffag-ring.toml; do
    cmp -s "$source/lattices/$lattice" "$prefix/share/voxda/lattices/$lattice" || fail "$lattice not installed"
done
"$prefix/bin/voxda-optics" > default-optics.csv
sed -i 's/^reference_energy = .*/reference_energy = "600 MeV"/' "$prefix/share/voxda/lattices/fodo.toml"
"$prefix/bin/voxda-optics" > edited-optics.csv
grep -q '^600,' edited-optics.csv || fail "the installed tools do not read the installed fodo.toml"
"$prefix/bin/voxda-da" --amplitude 10mm:90mm:3 --angles 0:90:2 --cells 2 --quiet -o edited > /dev/null
cmp -s edited-lattice.toml "$prefix/share/voxda/lattices/fodo.toml" || fail "voxda-da did not copy its lattice"
cp "$source/lattices/fodo.toml" "$prefix/share/voxda/lattices/fodo.toml"
"$build/voxda-optics" > built-default-optics.csv
cmp -s default-optics.csv built-default-optics.csv || fail "the installed fodo.toml and the compiled-in cell differ"

# The optics tool gives the built one's rows.
"$prefix/bin/voxda-optics" --energy 600:1000:3 > installed-optics.csv
"$build/voxda-optics" --energy 600:1000:3 > built-optics.csv
cmp -s installed-optics.csv built-optics.csv || fail "installed voxda-optics prints other rows"

# The font tools, started here, find the installed font as the demo does. voxda-fontspecimen draws the
# same page as when the installed font is named (the page's title shows its path).
font=$(cd "$prefix/share/voxda" && pwd -P)/font.dat
"$prefix/bin/voxda-fontspecimen" found.bmp > /dev/null || fail "installed voxda-fontspecimen finds no font"
"$prefix/bin/voxda-fontspecimen" named.bmp "$font" > /dev/null || fail "installed voxda-fontspecimen cannot read $font"
cmp -s found.bmp named.bmp || fail "installed voxda-fontspecimen did not draw with the installed font"
# voxda-fontedit edits a copy of the installed font and saves it here, as the built one saves the same
# font when it finds it in its folder; the installed font stays as it was.
edit() {  # program, folder
    (cd "$2" && VOXDA_DISPLAY=headless VOXDA_SCREEN=640x480 VOXDA_KEYS=Q@3 "$1" > /dev/null 2>&1) \
        || fail "$1 failed in $2"
}
mkdir "$work/editinstalled" "$work/editbuilt"
cp "$source/assets/font.dat" "$work/editbuilt/"
edit "$prefix/bin/voxda-fontedit" "$work/editinstalled"
edit "$build/voxda-fontedit" "$work/editbuilt"
cmp -s "$work/editinstalled/font.dat" "$work/editbuilt/font.dat" \
    || fail "installed voxda-fontedit did not start from the installed font"
cmp -s "$source/assets/font.dat" "$prefix/share/voxda/font.dat" || fail "voxda-fontedit changed the installed font"
# voxda-makefont, outside the source tree, writes font.dat here: the installed font, from DejaVu Sans.
dejavu=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
if [ -x "$prefix/bin/voxda-makefont" ] && [ -f "$dejavu" ]; then
    mkdir "$work/makefont"
    (cd "$work/makefont" && "$prefix/bin/voxda-makefont" > /dev/null) || fail "installed voxda-makefont failed"
    cmp -s "$work/makefont/font.dat" "$prefix/share/voxda/font.dat" || fail "installed voxda-makefont made another font"
fi

# The installed Python module, imported by Debian's Python from the prefix.
if [ -n "$python" ]; then
    site=$(find "$prefix/lib" -name 'voxda*.so' -printf '%h\n' | head -1)
    [ -n "$site" ] || fail "the Python module is not installed"
    PYTHONPATH=$site "$python" -c "
import os, sys, voxda
assert voxda.__file__.startswith(sys.argv[1]), voxda.__file__
assert voxda.make_beam().shape == (10000, 5)
for name in ('make_beam', 'Tracker', 'track', 'da_scan', 'optics'):
    assert name in voxda.__doc__ and getattr(voxda, name).__doc__, name
lost = voxda.da_scan(amplitude=('10mm', '90mm', 5), angles=(0, 90, 3), cells=10)['particles']['lost_at_cell']
if os.path.exists('installed-da.csv'):  # the installed voxda-da's table of the same scan
    with open('installed.csv') as table:
        assert [int(line.split(',')[8]) for line in table.read().split()[1:]] == lost.tolist()
" "$prefix" || fail "the installed Python module does not import or scan"
    PYTHONPATH=$site "$python" -c "import voxda; help(voxda)" > help.txt \
        || fail "help(voxda) fails with the installed module"
    grep -q "da_scan(particles=None" help.txt || fail "help(voxda) does not describe da_scan"
fi
echo "install_test: installed programs run"
