"""What a notebook expects of the module: its version, signatures of every function, and progress
lines when asked."""
import inspect
import os
import subprocess
import sys

import numpy as np
import pytest

import voxda
from conftest import program, run


def test_version_is_the_tools_version():
    printed = run([program("voxda-track"), "--version"])
    assert printed == f"voxda-track (voxda) {voxda.__version__}\n"


def test_every_function_shows_its_parameters():
    callables = [getattr(voxda, name) for name in dir(voxda)
                 if not name.startswith("_") and callable(getattr(voxda, name))]
    callables += [getattr(voxda.Tracker, name) for name in dir(voxda.Tracker)
                  if (not name.startswith("_") or name in ("__init__", "__len__"))
                  and callable(getattr(voxda.Tracker, name))]
    for function in callables:
        if isinstance(function, type):
            continue  # the class: its __init__ is among them
        signature = inspect.signature(function)  # ValueError when Python cannot read one
        assert function.__doc__ and not function.__doc__.startswith(function.__name__ + "("), function
        for parameter in signature.parameters.values():
            assert parameter.kind != parameter.VAR_POSITIONAL, (function, signature)
    assert str(inspect.signature(voxda.track)).startswith("(particles, cells, *, ")
    assert inspect.signature(voxda.da_scan).parameters["cells"].default == 1000


PROGRESS_CALL = """
import sys
if sys.argv[1] == "plain":
    sys.modules["tqdm"] = None  # as where tqdm is not installed
import voxda
beam = voxda.make_beam()
if sys.argv[2] == "track":
    voxda.track(beam, 300, threads=1, progress=True)
else:
    voxda.fma(amplitude=("0.2sigma", "2sigma", 10), angles=(0, 90, 4), cells=16384, threads=1, progress=True)
"""


@pytest.mark.parametrize("display,call,particles,cells", [("plain", "track", 10000, 300),
                                                         ("tqdm", "track", 10000, 300),
                                                         ("plain", "fma", 40, 16384)])
def test_progress_true_reports_while_the_call_runs_and_closes(display, call, particles, cells):
    if display == "tqdm":
        pytest.importorskip("tqdm")
    done = subprocess.run([sys.executable, "-c", PROGRESS_CALL, display, call], capture_output=True, text=True,
                          env=dict(os.environ, VOXDA_PROGRESS_SECONDS="0.05"))
    assert done.returncode == 0, done.stderr
    assert done.stdout == ""
    if display == "plain":
        lines = done.stderr.splitlines()
        assert len(lines) >= (3 if call == "track" else 2), done.stderr  # lines while it runs, then the closing line
        assert all(line.startswith(call + ": ") for line in lines)
        assert f" of {particles} particles, " in lines[0] and lines[0].endswith(" elapsed")
        assert lines[-1].startswith(f"{call}: {particles} particles, {cells} cells in ")
    else:
        # tqdm's bar ends complete.
        assert f"{particles}/{particles}" in done.stderr, done.stderr


def test_progress_must_be_a_flag():
    with pytest.raises(TypeError, match="progress"):
        voxda.optics(800, progress=1)
    assert voxda.optics(800, progress=False)["stable"].all()
    assert np.array_equal(voxda.track(voxda.make_beam()[:5], 3, progress=True)[1], np.full(5, -1))
