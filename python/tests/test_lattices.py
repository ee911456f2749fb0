"""lattice= in every function: the tools' numbers for the same lattice file, the demo's cell by
default, and a clear ValueError for a bad file."""
import pathlib

import numpy as np
import pytest

import voxda
from conftest import program, run

LATTICES = pathlib.Path(__file__).resolve().parents[2] / "lattices"
RING = str(LATTICES / "vffag-ring.toml")
FODO = LATTICES / "fodo.toml"


def test_the_default_lattice_is_the_demo_file():
    beam = voxda.make_beam()
    assert np.array_equal(voxda.make_beam(lattice=FODO), beam)
    for lattice in (None, FODO, str(FODO)):
        final, lost = voxda.track(beam[:300], 20, lattice=lattice)
        if lattice is None:
            expected = (final, lost)
        assert np.array_equal(lost, expected[1]) and np.array_equal(final, expected[0], equal_nan=True)
    assert voxda.optics(800, lattice=FODO)["tune1"][0] == voxda.optics(800)["tune1"][0]


def test_a_lattice_file_gives_the_tools_numbers(tmp_path):
    run([program("voxda-da"), "--lattice", RING, "--amplitude", "5mm:200mm:6", "--angles", "-90:90:3",
         "--cells", "15", "--quiet", "-o", "da"], cwd=tmp_path)
    scan = voxda.da_scan(amplitude=("5mm", "200mm", 6), angles=(-90, 90, 3), cells=15, lattice=RING)
    csv = (tmp_path / "da.csv").read_text().splitlines()[1:]
    assert [int(line.split(",")[8]) for line in csv] == scan["particles"]["lost_at_cell"].tolist()
    assert [int(line.split(",")[9]) for line in csv] == scan["particles"]["lost_in_cell"].tolist()
    assert scan["particles"]["energy_mev"][0] == 6.0  # the ring's reference energy
    assert (tmp_path / "da-lattice.toml").read_text() == pathlib.Path(RING).read_text()

    expected = run([program("voxda-optics"), "--lattice", RING, "--energy", "3:12:4"])
    optics = voxda.optics([3, 6, 9, 12], lattice=RING)
    rows = [line.split(",") for line in expected.splitlines()[1:]]
    assert [float(r[5]) for r in rows] == optics["tune1"].tolist()
    assert [float(r[3]) for r in rows] == optics["y_m"].tolist()


def test_a_tracker_on_a_lattice_starts_at_its_observation_point():
    beam = voxda.make_beam(lattice=RING)
    assert np.all(beam[:, 4] == 6.0)
    t = voxda.Tracker(beam[:200], lattice=RING)
    assert t.distance == -0.4
    t.cull()
    t.advance(fast=True)
    assert t.distance == pytest.approx(-0.4 + 2.05, abs=1e-9)


@pytest.mark.parametrize(
    "call",
    [lambda bad: voxda.make_beam(lattice=bad), lambda bad: voxda.Tracker(np.zeros((1, 5)), lattice=bad),
     lambda bad: voxda.track(np.zeros((1, 5)), 1, lattice=bad), lambda bad: voxda.da_scan(lattice=bad),
     lambda bad: voxda.optics(800, lattice=bad)],
    ids=["make_beam", "Tracker", "track", "da_scan", "optics"],
)
def test_a_bad_lattice_raises_a_value_error_naming_file_and_key(tmp_path, call):
    bad = tmp_path / "bad.toml"
    bad.write_text(FODO.read_text().replace('step = "0.05 m"', 'step = "0 m"'))
    with pytest.raises(ValueError) as raised:
        call(bad)
    assert "bad.toml:" in str(raised.value) and ": step: must be a finite length above 0" in str(raised.value)
    with pytest.raises(ValueError, match="cannot read"):
        call(tmp_path / "missing.toml")


def test_angles_and_lengths_take_units_with_a_space():
    plain = voxda.da_scan(amplitude=(0.01, 0.05, 3), angles=(0, 90, 3), cells=5, about="axis")
    units = voxda.da_scan(amplitude=("10 mm", "50 mm", 3), angles=("0 deg", "90\u00b0", 3), cells=5, about="axis")
    assert np.array_equal(plain["particles"]["lost_at_cell"], units["particles"]["lost_at_cell"])
    assert np.array_equal(plain["particles"]["x_m"], units["particles"]["x_m"])
    with pytest.raises(ValueError, match="angles"):
        voxda.da_scan(angles=("0 deg", "400 deg", 3))


def test_seeds_give_voxda_das_numbers_over_seeds(tmp_path):
    grid = ["--amplitude", "40mm:320mm:6", "--angles", "-90:90:3", "--cells", "30", "--quiet"]
    run([program("voxda-da"), "--lattice", str(LATTICES / "vffag-ring-errors.toml"), "--seeds", "2:3"] + grid +
        ["-o", "s"], cwd=tmp_path)
    scan = voxda.da_scan(amplitude=("40mm", "320mm", 6), angles=(-90, 90, 3), cells=30,
                         lattice=LATTICES / "vffag-ring-errors.toml", seeds=(2, 3))
    for name, key in (("s-seeds.csv", "seeds"), ("s-seeds-summary.csv", "seeds_summary")):
        lines = (tmp_path / name).read_text().splitlines()
        columns = lines[0].split(",")
        assert list(scan[key]) == columns
        for i, line in enumerate(lines[1:]):
            for column, field in zip(columns, line.split(",")):
                value = scan[key][column][i]
                assert (np.isnan(value) and field == "") or float(field) == value, (name, column, i)
    with pytest.raises(ValueError, match="generator"):
        voxda.da_scan(cells=1, lattice=RING, seeds=(1, 2))


def test_a_rings_optics_give_voxda_optics_ring_columns():
    ring = str(LATTICES / "vffag-ring-errors.toml")
    lines = run([program("voxda-optics"), "--lattice", ring, "--energy", "5:7:3", "--quiet"]).splitlines()
    columns = lines[0].split(",")
    assert columns[-6:] == ["turn_tune1", "turn_tune2", "cod_x_max_m", "cod_x_cell", "cod_y_max_m", "cod_y_cell"]
    optics = voxda.optics([5, 6, 7], lattice=ring)
    for i, line in enumerate(lines[1:]):
        for column, field in zip(columns[-6:], line.split(",")[-6:]):
            assert float(field) == optics[column][i], (column, i)
    assert optics["cod_x_max_m"][1] > 1e-3  # the errors distort the orbit
