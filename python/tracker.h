// The demo's beam, its frame operations and whole-cell tracking on NumPy arrays: make_beam(),
// Tracker and track().
#pragma once

#include <pybind11/pybind11.h>

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "python/arrays.h"
#include "tracking/engineowner.h"
#include "tracking/lattice.h"
#include "util/dynarray.h"

// The demo's 10000 protons: the generator restarts from its fixed state, as in every run of the
// demo and of voxda-track, and is left as it was.
particlearray makebeamarray(const py::object& lattice);

// A beam stepped frame by frame as the demo steps it, on an engine lent to it alone for its
// lifetime. The beam is locked while a call works on it without the GIL. In a forked child the
// first call takes an engine and a lock of its own (the parent's may be held by a thread the
// child lacks); the beam is the one the fork copied, a frame under way then half done.
class tracker {
  public:
    tracker(const py::handle& particles, const py::object& math, const py::object& threads,
            const py::object& lattice);
    ~tracker();
    tracker(const tracker&) = delete;
    tracker& operator=(const tracker&) = delete;

    void advance(bool fast);
    void accelerate();
    uint32_t cull();

    particlearray particles();
    uint32_t count();
    double distance();
    void setdistance(double distance);
    std::string math() const;
    unsigned threads() const;

  private:
    std::mutex& busy();

    engineoptions options_;
    latticedef lattice_;
    engineloan engine_;
    std::unique_ptr<std::mutex> busy_ = std::make_unique<std::mutex>();
    pid_t process_;
    dynarray beam_{};
    double distance_ = startdistance;  // m
};

// Refuses (ValueError naming the row) a particle whose energy is not a finite number of MeV above
// 0, as the studies refuse it.
void checkenergies(const particlearray& rows, const char* what);

// Whole cells for every particle, as voxda-da tracks them: (final particles, lost_at_cell).
py::tuple track(const py::handle& particles, const py::object& cells, const py::object& math,
                const py::object& accelerate, const py::object& threads, const py::object& inplaceflag,
                const py::object& lattice, const py::object& progressflag);
