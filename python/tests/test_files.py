"""The tools' files fit together: every CSV reads into pandas with numeric columns, and voxda-da and
voxda-track read each other's particle files without losing a bit."""
import numpy as np
import pytest

from conftest import program, read_beam, run


def test_every_csv_reads_into_pandas_with_numeric_columns(tmp_path):
    pd = pytest.importorskip("pandas")
    da, track, optics = program("voxda-da"), program("voxda-track"), program("voxda-optics")
    run([da, "--amplitude", "10mm:120mm:6", "--angles", "0:90:3", "--cells", "20", "--refine", "5mm",
         "--quiet", "--no-plots", "-o", "grid"], cwd=tmp_path)
    run([track, "--frames", "0", "--out", "start.csv", "--quiet"], cwd=tmp_path)
    run([da, "--particles", "start.csv", "--cells", "30", "--quiet", "--no-plots", "-o", "beam"], cwd=tmp_path)
    (tmp_path / "track.csv").write_text(run([track, "--frames", "3", "--fast", "--stats", "--quiet"]))
    # A beam lost at once: its statistics are empty fields, not-a-number in a numeric column.
    (tmp_path / "outside.csv").write_text("x,xp,y,yp\n1,0,0,0\n")
    (tmp_path / "lost.csv").write_text(run([track, "--frames", "2", "--in", "outside.csv", "--stats", "--quiet"],
                                           cwd=tmp_path))
    (tmp_path / "optics.csv").write_text(run([optics, "--energy", "5:800:3", "--quiet"]))
    run([program("voxda-fma"), "--amplitude", "1mm:40mm:4", "--angles", "0:90:3", "--cells", "64", "--quiet",
         "-o", "map"], cwd=tmp_path)
    names = ["start.csv", "grid.csv", "grid-da.csv", "grid-da-summary.csv", "beam.csv", "beam-survival.csv", "track.csv",
             "lost.csv", "optics.csv", "map-fma.csv", "map-detuning.csv"]
    assert not (tmp_path / "grid.png").exists() and not (tmp_path / "beam-da.csv").exists()
    for name in names:
        frame = pd.read_csv(tmp_path / name)
        assert len(frame) > 0, name
        for column in frame.columns:
            assert pd.api.types.is_numeric_dtype(frame[column]), (name, column, frame[column].dtype)
    assert pd.read_csv(tmp_path / "lost.csv")["x_rms_m"].isna().all()
    stats = pd.read_csv(tmp_path / "track.csv")
    assert list(stats.columns[5:]) == ["x_mean_m", "xp_mean_rad", "y_mean_m", "yp_mean_rad", "x_rms_m",
                                       "xp_rms_rad", "y_rms_m", "yp_rms_rad", "emittance_x_m_rad",
                                       "emittance_y_m_rad"]


def test_voxda_da_and_voxda_track_read_each_others_particles_losslessly(tmp_path):
    da, track = program("voxda-da"), program("voxda-track")
    # The demo's beam after three cells, as a beam file and as CSV.
    run([track, "--frames", "3", "--fast", "--out", "beam.bin", "--quiet"], cwd=tmp_path)
    run([track, "--frames", "0", "--in", "beam.bin", "--out", "beam.csv", "--quiet"], cwd=tmp_path)
    run([track, "--frames", "0", "--in", "beam.csv", "--out", "again.bin", "--quiet"], cwd=tmp_path)
    beam = read_beam(tmp_path / "beam.bin")
    assert read_beam(tmp_path / "again.bin").tobytes() == beam.tobytes()
    # voxda-da takes either file, and its own table, with every bit of every coordinate.
    tables = {}
    for source in ("beam.bin", "beam.csv"):
        run([da, "--particles", source, "--cells", "5", "--quiet", "--no-plots", "-o", source], cwd=tmp_path)
        tables[source] = (tmp_path / f"{source}.csv").read_text()
    assert tables["beam.bin"] == tables["beam.csv"]
    run([da, "--particles", "beam.bin.csv", "--cells", "5", "--quiet", "--no-plots", "-o", "own"], cwd=tmp_path)
    assert (tmp_path / "own.csv").read_text() == tables["beam.bin"]
    rows = np.genfromtxt(tmp_path / "own.csv", delimiter=",", names=True)
    table = np.column_stack([rows[n] for n in ("x_m", "xp_rad", "y_m", "yp_rad", "energy_mev")])
    assert table.tobytes() == beam.tobytes()
    # voxda-track starts from voxda-da's table as from the beam it came from.
    assert run([track, "--frames", "4", "--fast", "--in", "own.csv"], cwd=tmp_path) == \
        run([track, "--frames", "4", "--fast", "--in", "beam.bin"], cwd=tmp_path)
