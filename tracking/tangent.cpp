// The tangent and reverse maps of the engine's lattice, block by block.
#include "tracking/tangent.h"

#include <cstring>

#include "tracking/compiledlattice.h"

const tangentkernelset& tangentkernels(const engine& e) {
    const engineoptions& o = e.options();
    return o.math == mathmode::vector ? vectortangentkernels(o.portablesimd) : exacttangentkernels();
}

void loadtangentblock(const engine& e, const particle* p, int n, tangentkind kind, tangentblock* t) {
    kernelblockdata& b = t->orbit;
    b.used = n;
    // Padding lanes take the first particle's energy, or the lattice's reference energy when n is
    // 0, so every lane has a valid energy for prepare.
    const double energy = n > 0 ? p[0].energy : e.lattice().lattice.referenceenergy;
    for (int i = 0; i < kernelblock; ++i) {
        const particle q = i < n ? p[i] : particle{0, 0, 0, 0, energy};
        b.x[i] = q.x;
        b.xp[i] = q.xp;
        b.y[i] = q.y;
        b.yp[i] = q.yp;
        b.energy[i] = q.energy;
    }
    // The tangents must be zero and the orbit filled before prepare, which computes each lane's
    // kick coefficients from the energies just stored.
    std::memset(t->t, 0, sizeof t->t);
    t->kind = kind;
    tangentkernels(e).prepare(e.lattice().constants, *t);
}

particle tangentlane(const tangentblock& t, int i) {
    const kernelblockdata& b = t.orbit;
    return {canonicalnan(b.x[i]), canonicalnan(b.xp[i]), canonicalnan(b.y[i]), canonicalnan(b.yp[i]),
            canonicalnan(b.energy[i])};
}

void parktangentlane(tangentblock* t, int i) {
    kernelblockdata& b = t->orbit;
    // Energy is left as it was, so the lane's kick coefficients from prepare still match it.
    b.x[i] = b.xp[i] = b.y[i] = b.yp[i] = 0;
    for (auto& vector : t->t)
        for (auto& coordinate : vector) coordinate[i] = 0;
}

namespace {

const kernelplan& planofcell(const engine& e, int64_t cell) {
    const kernelturn turn = cellturn(e.lattice(), cell);
    return turn.cells[turn.first];
}

}  // namespace

void tangentcell(const engine& e, tangentblock* t, int64_t cell) {
    tangentkernels(e).forward(planofcell(e, cell), *t);
}

void reversecell(const engine& e, tangentblock* t, int64_t cell) {
    tangentkernels(e).backward(planofcell(e, cell), *t);
}

void celljacobian(const engine& e, const particle& p, double matrix[4][4], double momentum[4],
                  int64_t cells) {
    tangentblock t;
    loadtangentblock(e, &p, 1, tangentkind::jacobian, &t);
    // Lane 0 gets the four unit vectors; the fifth, the momentum derivative, stays at the zero
    // loadtangentblock gave it.
    for (int v = 0; v < 4; ++v) t.t[v][v][0] = 1;
    for (int64_t c = 0; c < cells; ++c) tangentcell(e, &t, c);
    for (int r = 0; r < 4; ++r) {
        // Vector c after tracking is column c of the Jacobian, so t[c][r] goes to matrix[r][c];
        // for example matrix[0][1], x against x', is t[1][0][0].
        for (int c = 0; c < 4; ++c) matrix[r][c] = t.t[c][r][0];
        momentum[r] = t.t[4][r][0];
    }
}
