// A lattice compiled once for the kernels.
#include "tracking/compiledlattice.h"

#include <cmath>
#include <cstring>

#include "particles/kinematics.h"
#include "particles/species.h"
#include "tracking/maps.h"
#include "tracking/vecmath.h"
#include "util/constants.h"

namespace {

// The slot of a kick length among the constants' (bitwise equal lengths share one).
int32_t slotof(kernelconstants* c, double length, double q) {
    const double hq = length * q;
    for (int j = 0; j < c->kicklengths; ++j)
        if (std::memcmp(&c->hq[j], &hq, sizeof hq) == 0) return j;
    c->hq[c->kicklengths] = hq;  // checklattice keeps the count within maxkicklengths
    return c->kicklengths++;
}

// One magnet step of length h with the lattice's integrator. Each constant in the order the
// formulas write it, so the products round as they do: by0 = cos(k 0) (e^(k 0) B0), the
// correction d = -by0 (h q / p_ref), a leapfrog of s drifting s / 2 on either side of its kick.
magnetmap mapof(const latticedef& l, const latticeelement& e, double h, double q, double pref,
                kernelconstants* c) {
    magnetmap m{};
    m.b0 = e.field;
    m.index = e.index;
    m.placement = inplace;
    const double by0 = std::cos(e.index * 0) * (std::exp(e.index * 0) * e.field);
    auto kick = [&](int j, double length) {
        m.slot[j] = slotof(c, length, q);
        m.steer[j] = -by0 * (length * q / pref);
    };
    switch (l.method) {
        case integrator::kickdrift:
            kick(0, h);
            m.trail[0][0] = h;
            break;
        case integrator::driftkickdrift:
            kick(0, h);
            m.lead = h / 2;
            m.trail[0][0] = h / 2;
            break;
        case integrator::yoshida4: {
            const double s1 = yoshidaw1 * h, s0 = yoshidaw0 * h;
            m.lead = s1 / 2;
            kick(0, s1);
            m.trail[0][0] = s1 / 2;
            m.trail[0][1] = s0 / 2;
            kick(1, s0);
            m.trail[1][0] = s0 / 2;
            m.trail[1][1] = s1 / 2;
            kick(2, s1);
            m.trail[2][0] = s1 / 2;
            break;
        }
    }
    return m;
}

// An instance's errors on its map: the field B0 (1 + e) in the kick (the correction keeps B0, as a
// real corrector would), the offsets and the roll. Zero errors leave the perfect magnet's map.
void placeinstance(const magneterror& err, mathmode math, magnetmap* m) {
    m->b0 = m->b0 * (1 + err.field);
    m->dx = err.dx;
    m->dy = err.dy;
    m->placement = err.roll != 0 ? rolled : err.dx != 0 || err.dy != 0 ? displaced : inplace;
    if (err.roll == 0) return;
    if (math == mathmode::vector) {
        vsincos(err.roll, &m->sinroll, &m->cosroll);
    } else {
        m->sinroll = std::sin(err.roll);
        m->cosroll = std::cos(err.roll);
    }
    m->minussinroll = -m->sinroll;
}

}  // namespace

void compilelattice(const latticedef& l, mathmode math, compiledlattice* compiled) {
    compiledlattice& out = *compiled;
    out.lattice = l;
    kernelconstants& c = out.constants;
    c = kernelconstants{};
    const double q = speciescharge[l.species];           // C
    const double m = speciesrestmass(l.species);         // kg
    const double mc2 = speciesrestenergymev(l.species);  // MeV
    c.mc2 = mc2;
    c.cm = lightspeed * m;
    c.accelerationfactor = accelerationfactor;
    c.aperture2 = aperturesquared(l);
    const double pref = momentumfromkinetic(l.referenceenergy, mc2, m);
    const size_t count = l.sequence.size();
    out.instancecells = l.errors.empty() ? 1 : l.cellsperturn;
    const size_t cells = static_cast<size_t>(out.instancecells);
    out.maps.assign(2 * count * cells, magnetmap{});
    for (size_t s = 0; s < count; ++s) {
        const latticeelement& e = l.elements[static_cast<size_t>(l.sequence[s])];
        if (e.kind != elementkind::magnet) continue;
        const magnetmap frame = mapof(l, e, l.step, q, pref, &c);
        const magnetmap cell =
            mapof(l, e, e.length / static_cast<double>(elementsteps(e, l.step)), q, pref, &c);
        for (size_t k = 0; k < cells; ++k) {
            magnetmap& f = out.maps[2 * k * count + s];
            magnetmap& w = out.maps[2 * k * count + count + s];
            f = frame;
            w = cell;
            if (l.errors.empty()) continue;
            placeinstance(l.errors[k * count + s], math, &f);
            placeinstance(l.errors[k * count + s], math, &w);
        }
    }
    const std::vector<latticerun> plan = cellplan(l);
    int64_t steps = 0;
    for (const latticerun& r : plan) steps += r.count;
    out.cellruns.clear();
    for (size_t k = 0; k < cells; ++k)
        for (const latticerun& r : plan) {
            const latticeelement& e =
                l.elements[static_cast<size_t>(l.sequence[static_cast<size_t>(r.position)])];
            const auto magnet = static_cast<int32_t>(2 * k * count + count) + r.position;
            out.cellruns.push_back(
                {e.kind == elementkind::magnet ? magnet : -1, static_cast<int32_t>(r.count), r.h});
        }
    out.turn.clear();
    for (size_t k = 0; k < cells; ++k)
        out.turn.push_back({out.cellruns.data() + k * plan.size(), static_cast<int32_t>(plan.size()),
                            out.maps.data(), static_cast<uint8_t>(l.method), steps});
}

kernelturn cellturn(const compiledlattice& compiled, int64_t firstcell) {
    const int64_t count = static_cast<int64_t>(compiled.turn.size());
    const int64_t first = firstcell % count;
    return {compiled.turn.data(), count, first < 0 ? first + count : first};
}

kernelplan framekernelplan(const compiledlattice& compiled, const frameplan& frame,
                           std::vector<kernelrun>* storage) {
    const latticedef& l = compiled.lattice;
    storage->clear();
    for (const latticerun& r : frame.runs) {
        const latticeelement& e =
            l.elements[static_cast<size_t>(l.sequence[static_cast<size_t>(r.position)])];
        const int64_t cell = compiled.instancecells > 1 ? r.cell : 0;
        const auto magnet =
            static_cast<int32_t>(2 * cell * static_cast<int64_t>(l.sequence.size())) + r.position;
        storage->push_back({e.kind == elementkind::magnet ? magnet : -1, static_cast<int32_t>(r.count), r.h});
    }
    return {storage->data(), static_cast<int32_t>(storage->size()), compiled.maps.data(),
            static_cast<uint8_t>(l.method), frame.steps};
}
