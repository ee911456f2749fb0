"""fma() against the files of voxda-fma, byte for byte."""
import numpy as np
import pytest

import voxda
from conftest import program, run

COLUMNS = ("index,x_m,xp_rad,y_m,yp_rad,energy_mev,amplitude_m,angle_deg,lost_at_cell,tune1,tune2,"
           "tune1_second,tune2_second,diffusion,fli,reversibility_error").split(",")


def field(v):
    """A real as voxda-fma prints it: %.17g, empty for NaN."""
    return "" if np.isnan(v) else "%.17g" % v


def fma_csv(rows):
    lines = [",".join(COLUMNS)]
    for i in range(len(rows["index"])):
        lines.append(",".join([str(rows["index"][i])] + [field(rows[n][i]) for n in COLUMNS[1:8]] +
                              [str(rows["lost_at_cell"][i])] + [field(rows[n][i]) for n in COLUMNS[9:]]))
    return "\n".join(lines) + "\n"


@pytest.mark.parametrize(
    "options,args",
    [
        (dict(amplitude=("0.2sigma", "2.4sigma", 8), angles=(0, 90, 3), cells=128, emittance=(1.5e-4, 1e-4)),
         ["--amplitude", "0.2sigma:2.4sigma:8", "--angles", "0:90:3", "--cells", "128", "--emittance",
          "1.5e-4,1e-4"]),
        (dict(amplitude=("5mm", 0.08, 5), angles=(-90, 90, 3), cells=64, energy="1GeV", math="vector", threads=1),
         ["--amplitude", "5mm:0.08:5", "--angles", "-90:90:3", "--cells", "64", "--energy", "1GeV", "--math",
          "vector", "--threads", "1"]),
    ],
    ids=["sigmas", "metres-vector"],
)
def test_fma_columns_are_voxda_fmas_csv(tmp_path, options, args):
    run([program("voxda-fma"), *args, "--quiet", "-o", "map"], cwd=tmp_path)
    result = voxda.fma(**options)
    assert fma_csv(result["particles"]) == (tmp_path / "map-fma.csv").read_text()
    rows = result["particles"]
    assert rows["lost_at_cell"].dtype == np.int64
    survived = rows["lost_at_cell"] == -1
    assert survived.any() and np.isfinite(rows["tune1"][survived]).all()
    assert np.isnan(rows["tune1"][~survived]).all()
    detuning = (tmp_path / "map-detuning.csv").read_text().splitlines()
    names, values = detuning[0].split(","), detuning[1].split(",")
    for name, value in zip(names, values):
        if name in result["detuning"]:
            got = result["detuning"][name]
            assert (str(got) if name == "points" else field(got)) == value, name


def test_fma_refuses_bad_options():
    for options, word in [(dict(cells=101), "cells"), (dict(amplitude=("1sigma", "2mm", 3)), "amplitude"),
                          (dict(emittance=0.0), "emittance"), (dict(window=9), "window")]:
        with pytest.raises(ValueError, match=word):
            voxda.fma(**options)
