#!/usr/bin/env python3
"""A small dynamic-aperture scan of the demo's cell with the voxda module, plotted to a PNG.

usage: PYTHONPATH=build/python python3 examples/da_scan.py [--cells N] [OUTPUT]

Protons at 800 MeV start on a polar grid around the closed orbit, with no angle
(x' = y' = 0), and are tracked for 200 cells; the edge along every angle is then
bisected to 0.5 mm. The picture shows where each proton started, coloured by the
cells it survived, and the dynamic aperture along every angle.
"""
import argparse

# voxda first: in a Python without Debian's NumPy (pyenv, a virtual environment) it adds the folder
# of Debian's packages, where matplotlib is too.
import voxda

import matplotlib

matplotlib.use("Agg")  # files only, no window
import matplotlib.pyplot as plt
import numpy as np

parser = argparse.ArgumentParser(
    description="A small dynamic-aperture scan of the demo's cell, plotted to a picture.")
parser.add_argument("output", nargs="?", default="da_scan.png",
                    help="the picture, written under exactly this name; its format follows the extension "
                         "(.png, .svg, .pdf; PNG for any other) (default: da_scan.png)")
parser.add_argument("--cells", type=int, default=200, help="cells to track (default: 200)")
arguments = parser.parse_args()
if arguments.cells < 1:
    parser.error("--cells must be at least 1")

CELLS = arguments.cells
scan = voxda.da_scan(amplitude=("2mm", "120mm", 60), angles=(-180, 170, 36), cells=CELLS, refine="0.5mm")

rows, edges, summary = scan["particles"], scan["aperture"], scan["summary"]
print(f"dynamic aperture after {CELLS} cells: minimum {1000 * summary['min_lower_m'][-1]:.1f} mm, "
      f"mean over angles {1000 * summary['mean_lower_m'][-1]:.1f} mm")

fig, ax = plt.subplots(figsize=(6.4, 4.0), dpi=100)
x, y, lost = 1000 * rows["x_m"], 1000 * rows["y_m"], rows["lost_at_cell"]  # mm
inside = lost < 0
dots = ax.scatter(x[~inside], y[~inside], c=lost[~inside], s=4, cmap="viridis",
                  norm=matplotlib.colors.LogNorm(1, CELLS))
ax.scatter(x[inside], y[inside], s=4, color="firebrick", label=f"survive {CELLS} cells")

# The aperture after the last cell, closed around the circle.
last = edges["cells"] == CELLS
angle = np.radians(np.append(edges["angle_deg"][last], edges["angle_deg"][last][0]))
radius = 1000 * np.append(edges["lower_m"][last], edges["lower_m"][last][0])
centre = 1000 * scan["centre"]
ax.plot(centre[0] + radius * np.cos(angle), centre[2] + radius * np.sin(angle), color="black", lw=1.2,
        label="dynamic aperture")

ax.set_aspect("equal")
ax.set_xlabel("x (mm)")
ax.set_ylabel("y (mm)")
ax.set_title(f"Survival at 800 MeV, {CELLS} cells, exact mode", fontsize=10)
fig.colorbar(dots, ax=ax, label="cells survived")
fig.legend(loc="lower right", fontsize=8, frameon=False)
fig.tight_layout()
# Saved through an open file, so that matplotlib adds no extension to the name given.
out = arguments.output
extension = out.rsplit(".", 1)[-1].lower() if "." in out else ""
with open(out, "wb") as picture:
    fig.savefig(picture, format=extension if extension in ("png", "svg", "pdf") else "png")
print(f"wrote {out}")
