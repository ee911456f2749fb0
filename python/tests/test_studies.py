"""da_scan and optics against the CSV files of voxda-da and voxda-optics, byte for byte."""
import multiprocessing
import threading
import _thread

import numpy as np
import pytest

import voxda
from conftest import program, run

NAN = float("nan")


def need_math(math):
    """Skips a test of a math mode this build does not have."""
    try:
        voxda.optics([], math=math)
    except ValueError as error:
        pytest.skip(str(error))


def real(v):
    """A real as the tools print it (%.17g)."""
    return "%.17g" % v


def bound(v):
    """An aperture bound as the tools print it: empty when there is none."""
    return "" if np.isnan(v) else real(v)


def table_csv(rows):
    """voxda-da's PREFIX.csv made from the "particles" columns."""
    names = ["x_m", "xp_rad", "y_m", "yp_rad", "energy_mev", "amplitude_m", "angle_deg"]
    lines = ["index," + ",".join(names) + ",lost_at_cell,lost_in_cell"]
    for i in range(len(rows["index"])):
        lines.append(",".join([str(rows["index"][i])] + [real(rows[n][i]) for n in names] +
                              [str(rows["lost_at_cell"][i]), str(rows["lost_in_cell"][i])]))
    return "\n".join(lines) + "\n"


def aperture_csv(aperture, summary, edge):
    """voxda-da's PREFIX-da.csv made from the "aperture" columns: per count of cells, its angles' rows
    (a grid in sigmas with its bounds in sigmas too)."""
    names = ["lower_m", "upper_m", "lower_edges", "upper_edges"]
    names += ["lower_sigma", "upper_sigma"] if "lower_sigma" in aperture else []
    lines = ["cells,angle_deg," + ",".join(names)]
    for cells in summary["cells"]:
        for i in np.flatnonzero(aperture["cells"] == cells):
            lines.append(",".join([str(cells), real(aperture["angle_deg"][i])] + [
                bound(aperture[n][i]) for n in names]))
            # The columns in beam edges are the metres over beam_edge_m.
            assert bound(aperture["lower_edges"][i]) == bound(aperture["lower_m"][i] / edge)
    return "\n".join(lines) + "\n"


def summary_csv(summary):
    """voxda-da's PREFIX-da-summary.csv made from the "summary" columns, one row per count of cells."""
    names = [f"{stat}_{n}" for stat in ("min", "mean") for n in ("lower_m", "upper_m", "lower_edges", "upper_edges")]
    lines = ["cells," + ",".join(names)]
    for k, cells in enumerate(summary["cells"]):
        lines.append(",".join([str(cells)] + [bound(summary[n][k]) for n in names]))
    return "\n".join(lines) + "\n"


def survival_csv(survival):
    """voxda-da's PREFIX-survival.csv made from the "survival" columns of a scan of given particles."""
    names = ["fraction", "lower_m", "upper_m", "lower_edges", "upper_edges"]
    lines = ["cells,surviving," + ",".join(names)]
    for k, cells in enumerate(survival["cells"]):
        lines.append(",".join([str(cells), str(survival["surviving"][k])] +
                              [bound(survival[n][k]) for n in names]))
    return "\n".join(lines) + "\n"


def indicators_csv(indicators):
    """voxda-da's PREFIX-indicators.csv made from the "indicators" columns."""
    lines = ["index,lost_at_cell,fli,reversibility_error"]
    for i in indicators["index"]:
        lines.append(",".join([str(i), str(indicators["lost_at_cell"][i])] +
                              [bound(indicators[n][i]) for n in ("fli", "reversibility_error")]))
    return "\n".join(lines) + "\n"


def fit_csv(fit):
    """voxda-da's PREFIX-fit.csv made from the "fit" columns."""
    lines = ["quantity,cells,value,low68,high68,low95,high95"]
    for k, quantity in enumerate(fit["quantity"]):
        cells = "" if np.isnan(fit["cells"][k]) else str(int(fit["cells"][k]))
        lines.append(",".join([str(quantity), cells] +
                              [bound(fit[n][k]) for n in ("value", "low68", "high68", "low95", "high95")]))
    return "\n".join(lines) + "\n"


# Particles given as an array: inside, at the edge, outside, NaN, another energy.
GIVEN = np.array([[0.02, 0.0, 0.01, 0.0], [0.12, 0.001, 0.0, 0.0], [0.0, 0.0, 0.1, -0.0005],
                  [0.6, 0.0, 0.0, 0.0], [NAN, 0.0, 0.0, 0.0], [-0.04, 0.0, 0.06, 0.0]])


@pytest.mark.parametrize(
    "options,args",
    [
        (dict(amplitude=("10mm", "90mm", 5), angles=(0, 90, 3), cells=30, refine="4mm"),
         ["--amplitude", "10mm:90mm:5", "--angles", "0:90:3", "--cells", "30", "--refine", "4mm"]),
        (dict(amplitude=(0.005, 0.11, 7), angles=(-90, 90, 4), cells=12, energy="1GeV", accelerate=(2, 6),
              threads=1),
         ["--amplitude", "0.005:0.11:7", "--angles", "-90:90:4", "--cells", "12", "--energy", "1GeV",
          "--accelerate", "2:6", "--threads", "1"]),
        (dict(amplitude=(0.03, 0.1, 4), angles=(10, 170, 3), cells=20, about="axis", energy=650, math="vector",
              refine=0.01),
         ["--amplitude", "0.03:0.1:4", "--angles", "10:170:3", "--cells", "20", "--about", "axis", "--energy",
          "650", "--math", "vector", "--refine", "0.01"]),
        (dict(particles=GIVEN, cells=40, energy=900), ["--particles", "given.csv", "--cells", "40", "--energy",
                                                        "900"]),
        (dict(particles=np.column_stack([GIVEN, np.linspace(700, 950, len(GIVEN))]), cells=25, about="axis"),
         ["--particles", "given5.csv", "--cells", "25", "--about", "axis"]),
        (dict(amplitude=("0.5sigma", "6sigma", 12), angles=(0, 90, 4), emittance=(1.5e-4, 1e-4), cells=300,
              indicators=True, fit=True, fit_from=10),
         ["--amplitude", "0.5sigma:6sigma:12", "--angles", "0:90:4", "--emittance", "1.5e-4,1e-4", "--cells",
          "300", "--indicators", "--fit-from", "10"]),
    ],
    ids=["grid-refined", "grid-1GeV-accelerated", "axis-vector", "particles", "particles-with-energy",
         "sigmas-indicators-fit"],
)
def test_da_scan_columns_are_voxda_das_csv_files(tmp_path, options, args):
    need_math(options.get("math", "exact"))
    for name, rows in (("given.csv", GIVEN), ("given5.csv", options.get("particles"))):
        if name in args:
            header = "x,xp,y,yp" + (",energy" if rows.shape[1] == 5 else "")
            (tmp_path / name).write_text(header + "\n" + "".join(
                ",".join(repr(float(v)) for v in row) + "\n" for row in rows))
    run([program("voxda-da"), *args, "--quiet", "-o", "da"], cwd=tmp_path)
    scan = voxda.da_scan(**options)

    assert table_csv(scan["particles"]) == (tmp_path / "da.csv").read_text()
    if "particles" in options:
        # A beam is no grid: its survival against cells stands for the aperture per angle.
        assert "aperture" not in scan and not (tmp_path / "da-da.csv").exists()
        assert survival_csv(scan["survival"]) == (tmp_path / "da-survival.csv").read_text()
    else:
        assert aperture_csv(scan["aperture"], scan["summary"], scan["beam_edge_m"]) == \
            (tmp_path / "da-da.csv").read_text()
        assert summary_csv(scan["summary"]) == (tmp_path / "da-da-summary.csv").read_text()
    if options.get("fit"):
        assert fit_csv(scan["fit"]) == (tmp_path / "da-fit.csv").read_text()
        assert "dinf" in scan["fit"]["quantity"]
    if options.get("indicators"):
        assert indicators_csv(scan["indicators"]) == (tmp_path / "da-indicators.csv").read_text()
    rows = scan["particles"]
    assert rows["lost_at_cell"].dtype == np.int64 and rows["x_m"].dtype == np.float64
    assert np.count_nonzero(rows["lost_at_cell"] == -1) > 0 and np.count_nonzero(rows["lost_at_cell"] > 0) > 0
    # The amplitudes are measured from the centre: the closed orbit optics() finds, or the axis.
    centre = scan["centre"]
    finite = np.isfinite(rows["x_m"])
    assert np.allclose(np.hypot(rows["x_m"] - centre[0], rows["y_m"] - centre[2])[finite],
                       rows["amplitude_m"][finite], rtol=1e-12, atol=1e-15)
    if options.get("about") == "axis":
        assert np.all(centre[:4] == 0)
    else:
        orbit = voxda.optics(options.get("energy", 800), math=options.get("math", "exact"))
        assert centre[:4].tolist() == [orbit[n][0] for n in ("x_m", "xp_rad", "y_m", "yp_rad")]


def test_da_scan_rows_are_tracks_results():
    scan = voxda.da_scan(amplitude=(0.02, 0.1, 9), angles=(0, 180, 5), cells=50, about="axis")
    rows = scan["particles"]
    beam = np.column_stack([rows[n] for n in ("x_m", "xp_rad", "y_m", "yp_rad", "energy_mev")])
    _, lost = voxda.track(beam, 50)
    assert np.array_equal(lost, rows["lost_at_cell"])
    # A four-column array takes the energy option; a five-column one its own.
    four = voxda.da_scan(beam[:, :4], cells=50, energy=800, about="axis")["particles"]
    five = voxda.da_scan(beam, cells=50, energy=300, about="axis")["particles"]
    for column in rows:
        if column not in ("amplitude_m", "angle_deg"):  # the grid's are nominal, these measured
            assert np.array_equal(four[column], rows[column]) and np.array_equal(five[column], rows[column])


def test_da_scan_summary_is_over_the_angles_of_the_aperture():
    scan = voxda.da_scan(amplitude=("20mm", "100mm", 9), angles=(-60, 90, 6), cells=100, refine="2mm")
    aperture, summary = scan["aperture"], scan["summary"]
    assert summary["cells"].tolist() == [1, 10, 100]
    for k, cells in enumerate(summary["cells"]):
        at = aperture["cells"] == cells
        assert np.array_equal(aperture["angle_deg"][at], np.linspace(-60, 90, 6))
        assert summary["min_lower_m"][k] == aperture["lower_m"][at].min()
        assert summary["mean_lower_m"][k] == pytest.approx(aperture["lower_m"][at].mean(), rel=1e-15)
    # The bounds never grow with the cells, and refining brings them within 2 mm where both exist.
    last = aperture["cells"] == 100
    assert np.all(np.diff(summary["min_lower_m"]) <= 0)
    gap = aperture["upper_m"][last] - aperture["lower_m"][last]
    assert np.all(gap[np.isfinite(gap)] < 0.002) and np.count_nonzero(np.isfinite(gap)) > 0


@pytest.mark.parametrize(
    "energy_option,math",
    [("400:1200:9", "exact"), ("1500:5:4", "exact"), ("1.2GeV", "exact"), ("300:1300:6", "vector")],
)
def test_optics_columns_are_voxda_optics_csv(energy_option, math):
    need_math(math)
    expected = run([program("voxda-optics"), "--energy", energy_option, "--math", math])
    if ":" in energy_option:
        energies = [float(line.split(",")[0]) for line in expected.splitlines()[1:]]
    else:
        energies = energy_option
    optics = voxda.optics(energies, math=math)

    # Every column of the CSV, in its order; the dict has no other.
    header = expected.splitlines()[0].split(",")
    assert header[:9] == "energy_mev,x_m,xp_rad,y_m,yp_rad,tune1,tune2,det,stable".split(",")
    assert sorted(header) == sorted(optics.keys())
    lines = [",".join(header)]
    for i in range(len(optics["energy_mev"])):
        lines.append(",".join(str(int(optics[n][i])) if n == "stable" else bound(optics[n][i]) for n in header))
    assert "\n".join(lines) + "\n" == expected
    assert optics["stable"].dtype == np.bool_


def test_optics_takes_one_energy_or_any_sequence():
    many = voxda.optics(np.array([600.0, 1000.0]))
    assert many["energy_mev"].tolist() == [600.0, 1000.0] and many["stable"].all()
    # Each call starts afresh from the orbit at 800 MeV; within a call each energy is continued
    # from the one before, which may change the last bits.
    for form in [1000, 1000.0, "1GeV", "1000MeV", np.float32(1000), np.int64(1000), [1000], (1000.0,),
                 np.array([1000.0])]:
        single = voxda.optics(form)
        assert single.keys() == many.keys()
        for column in single:
            assert single[column].tobytes() == voxda.optics([1000.0])[column].tobytes(), (form, column)
    assert voxda.optics([])["energy_mev"].shape == (0,)


BAD_CALLS = [
    (lambda: voxda.da_scan(amplitude=(0.01, 0.1)), TypeError, "amplitude"),
    (lambda: voxda.da_scan(amplitude="1mm:150mm:150"), TypeError, "amplitude"),
    (lambda: voxda.da_scan(amplitude=(0.1, 0.01, 5)), ValueError, "FROM <= TO"),
    (lambda: voxda.da_scan(amplitude=("1 parsec", 0.1, 5)), ValueError, "amplitude"),
    (lambda: voxda.da_scan(amplitude=(-0.01, 0.1, 5)), ValueError, "amplitude"),
    (lambda: voxda.da_scan(amplitude=(0.01, 0.1, 0)), ValueError, "COUNT"),
    (lambda: voxda.da_scan(amplitude=(0.01, 0.1, 2.5)), ValueError, "COUNT"),
    (lambda: voxda.da_scan(amplitude=(0.01, 0.1, 10**30)), ValueError, "COUNT"),
    (lambda: voxda.da_scan(angles=(0, 400, 5)), ValueError, "angles"),
    (lambda: voxda.da_scan(angles=(0, NAN, 5)), ValueError, "angles"),
    (lambda: voxda.da_scan(angles=(0, [90], 5)), TypeError, "angles"),
    (lambda: voxda.da_scan(energy=-800), ValueError, "energy"),
    (lambda: voxda.da_scan(energy="fast"), ValueError, "energy"),
    (lambda: voxda.da_scan(energy=[800]), TypeError, "energy"),
    (lambda: voxda.da_scan(cells=-1), ValueError, "cells"),
    (lambda: voxda.da_scan(cells=10.5), ValueError, "cells"),
    (lambda: voxda.da_scan(cells="10"), TypeError, "cells"),
    (lambda: voxda.da_scan(cells=-10**30), ValueError, "cells"),
    (lambda: voxda.da_scan(math="Exact"), ValueError, "math"),
    (lambda: voxda.da_scan(about="orbits"), ValueError, "about"),
    (lambda: voxda.da_scan(refine=0), ValueError, "refine"),
    (lambda: voxda.da_scan(refine="-1mm"), ValueError, "refine"),
    (lambda: voxda.da_scan(threads=-1), ValueError, "threads"),
    (lambda: voxda.da_scan(accelerate=(4, 1)), ValueError, "accelerate"),
    (lambda: voxda.da_scan(energy=5), ValueError, "closed orbit"),
    (lambda: voxda.da_scan(np.zeros((2, 5)), angles=(0, 90, 3)), ValueError, "exclude"),
    (lambda: voxda.da_scan(np.zeros((2, 3))), ValueError, "shape"),
    (lambda: voxda.da_scan(np.zeros((2, 5), dtype=complex)), TypeError, "dtype"),
    (lambda: voxda.da_scan(np.array([[0.0, 0, 0, 0, 800], [0.0, 0, 0, 0, NAN]])), ValueError, "row 1"),
    (lambda: voxda.da_scan(np.array([[0.0, 0, 0, 0, 0]])), ValueError, "energy"),
    (lambda: voxda.da_scan(amplitude=("1sigma", "2mm", 3)), ValueError, "amplitude"),
    (lambda: voxda.da_scan(amplitude=("1sigma", "2sigma", 3), about="axis"), ValueError, "about"),
    (lambda: voxda.da_scan(emittance=(1e-4, -1e-4)), ValueError, "emittance"),
    (lambda: voxda.da_scan(indicators="yes"), TypeError, "indicators"),
    (lambda: voxda.da_scan(indicators=True, accelerate=(2, 6)), ValueError, "indicators"),
    (lambda: voxda.da_scan(np.array([[0.01, 0, 0, 0, 800], [0.01, 0, 0, 0, 700]]), indicators=True), ValueError,
     "indicators"),
    (lambda: voxda.da_scan(np.zeros((2, 5)) + 800, fit=True), ValueError, "fit"),
    (lambda: voxda.da_scan(fit=True, fit_from=5), ValueError, "fit_from"),
    (lambda: voxda.optics(-5), ValueError, "energies"),
    (lambda: voxda.optics([800, "1 TeV?"]), ValueError, "energies[1]"),
    (lambda: voxda.optics([800, None]), TypeError, "energies[1]"),
    (lambda: voxda.optics(np.zeros((2, 2))), ValueError, "flat"),
    (lambda: voxda.optics(800, math="vectorised"), ValueError, "math"),
]


@pytest.mark.parametrize("call,error,word", BAD_CALLS)
def test_bad_study_options_raise_a_clear_error(call, error, word):
    with pytest.raises(error) as raised:
        call()
    assert word in str(raised.value)


@pytest.mark.parametrize(
    "call",
    [lambda: voxda.da_scan(cells=20000),  # minutes if it were not interrupted
     lambda: voxda.optics(np.linspace(400, 1200, 200000))],
    ids=["da_scan", "optics"],
)
def test_ctrl_c_interrupts_a_long_study(call):
    timer = threading.Timer(0.3, _thread.interrupt_main)
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            call()
    finally:
        timer.cancel()


def small_scan(_):
    return voxda.da_scan(amplitude=(0.01, 0.09, 40), angles=(0, 90, 4), cells=20)["particles"]["lost_at_cell"]


def test_a_forked_worker_scans_after_its_parent():
    expected = small_scan(None)  # the parent's engines and their threads exist now
    with multiprocessing.get_context("fork").Pool(1) as pool:
        lost = pool.apply_async(small_scan, (None,)).get(timeout=60)
    assert np.array_equal(lost, expected)
