// The tracking maps, written once over a lane policy. No include guard on purpose: this file is
// included inside every namespace that instantiates it (the plain exact path, the portable vector
// path, and one namespace per SIMD target), so each copy is compiled for its own instruction set.
// Include <cstdint> and tracking/kernelplan.h before it.
//
// A lane policy L provides:
//   using V (one value per lane); static constexpr int lanes;
//   V load(const double*), void store(V, double*), V set(double),
//   V add(V, V), sub(V, V), mul(V, V), div(V, V), neg(V), sqrt(V), canonical(V) (canonicalnan),
//   void expsincos(double* e, double* s, double* c, int n): e <- exp(e), (s, c) <- sincos(s) over
//   at least the first n lanes of a block (n whole vectors; more, up to the block, is fine).
// Every map is the plain sequence of IEEE operations of the formulas, in their order: a lane's
// result never depends on the other lanes, the block it sits in or the width of V.

// Lanes a loop over the block computes: its particles rounded up to whole units (vectors, or
// groups of them). The padding particles beyond are on the axis, so any unit up to the block is safe;
// a single particle costs one unit, not a block.
inline int usedwidth(const kernelblockdata& b, int unit) { return (b.used + unit - 1) / unit * unit; }

// Kick coefficient of each kick length for each particle, from its own energy:
// gamma = E / mc^2 + 1, p = c m sqrt(gamma^2 - 1) (momentumfromkinetic's order), k = (h q) / p.
template <class L>
inline void kickcoefficients(const L& l, const kernelconstants& c, kernelblockdata& b) {
    for (int i = 0; i < usedwidth(b, L::lanes); i += L::lanes) {
        auto gamma = l.add(l.div(l.load(b.energy + i), l.set(c.mc2)), l.set(1.0));
        auto p = l.mul(l.set(c.cm), l.sqrt(l.sub(l.mul(gamma, gamma), l.set(1.0))));
        for (int j = 0; j < c.kicklengths; ++j) l.store(l.div(l.set(c.hq[j]), p), b.k[j] + i);
    }
}

// The frame's drift steps in registers, a few vectors at a time: each particle's x' h and y' h are
// added step after step, as the plain evaluation adds the same products, and the chains of
// several vectors run side by side.
template <class L>
inline void driftrun(const L& l, double step, int count, kernelblockdata& b) {
    using V = typename L::V;
    constexpr int groups = kernelblock / L::lanes;
    constexpr int chunk = groups < driftchunk ? groups : driftchunk;
    static_assert(groups % chunk == 0, "a block is whole chunks");
    const V h = l.set(step);
    const int used = usedwidth(b, chunk * L::lanes) / L::lanes;
    for (int g0 = 0; g0 < used; g0 += chunk) {
        V x[chunk], y[chunk], dx[chunk], dy[chunk];
#pragma GCC unroll 16
        for (int g = 0; g < chunk; ++g) {
            const int i = (g0 + g) * L::lanes;
            x[g] = l.load(b.x + i);
            y[g] = l.load(b.y + i);
            dx[g] = l.mul(l.load(b.xp + i), h);
            dy[g] = l.mul(l.load(b.yp + i), h);
        }
        for (int s = 0; s < count; ++s)
#pragma GCC unroll 16
            for (int g = 0; g < chunk; ++g) {
                x[g] = l.add(x[g], dx[g]);
                y[g] = l.add(y[g], dy[g]);
            }
#pragma GCC unroll 16
        for (int g = 0; g < chunk; ++g) {
            const int i = (g0 + g) * L::lanes;
            l.store(x[g], b.x + i);
            l.store(y[g], b.y + i);
        }
    }
}

// How an integrator cuts a magnet step: a drift first or not, kicks, drifts after each kick.
// (Every kick has at least one drift after it.)
template <int K, bool Lead, int T0, int T1, int T2>
struct stepshape {
    static constexpr int kicks = K;
    static constexpr bool lead = Lead;
    static constexpr int trails[3] = {T0, T1, T2};
};
using kickdriftshape = stepshape<1, false, 1, 1, 1>;
using leapfrogshape = stepshape<1, true, 1, 1, 1>;
using yoshidashape = stepshape<3, true, 2, 2, 1>;

// x <- x + x' h, y <- y + y' h.
template <class L, class V>
inline void driftlane(const L& l, const V& xp, const V& yp, const V& h, V& x, V& y) {
    x = l.add(x, l.mul(xp, h));
    y = l.add(y, l.mul(yp, h));
}

// A placement read from the magnet's map at run time instead of fixed at compile time (the
// tangent and reverse maps, which take one path for every placement).
constexpr int placementofmap = -1;

// The field's arguments of a magnet placed by P, at a particle (x, y): k y and k x for a magnet
// in place; k Y and k X at X = x - dx, Y = y - dy for a displaced one; k v and k u in the frame
// of a rolled one, u = cos X + sin Y, v = -sin X + cos Y.
template <int P, class L, class V>
struct placement {
    V dx, dy, c, s, ms;
    uint8_t kind;

    placement(const L& l, const magnetmap& m)
        : dx(l.set(m.dx)),
          dy(l.set(m.dy)),
          c(l.set(m.cosroll)),
          s(l.set(m.sinroll)),
          ms(l.set(m.minussinroll)),
          kind(P == placementofmap ? m.placement : static_cast<uint8_t>(P)) {}

    // Fixed at compile time but for placementofmap: a kernel's P costs no branch.
    bool displaced() const { return P == placementofmap ? kind != inplace : P != inplace; }
    bool rolled() const {
        return P == placementofmap ? kind == magnetplacement::rolled : P == magnetplacement::rolled;
    }

    void arguments(const L& l, const V& index, V x, V y, double* ey, double* sx) const {
        if (displaced()) {
            x = l.sub(x, dx);
            y = l.sub(y, dy);
        }
        if (rolled()) {
            const V u = l.add(l.mul(c, x), l.mul(s, y));
            const V v = l.add(l.mul(ms, x), l.mul(c, y));
            x = u;
            y = v;
        }
        l.store(l.mul(index, y), ey);
        l.store(l.mul(index, x), sx);
    }

    // A vector (bu, bv) of the magnet's frame (its field, or a change of it) in the lattice's:
    // bx = cos bu - sin bv, by = sin bu + cos bv.
    void turnback(const L& l, V* bx, V* by) const {
        if (!rolled()) return;
        const V bu = *bx, bv = *by;
        *bx = l.sub(l.mul(c, bu), l.mul(s, bv));
        *by = l.add(l.mul(s, bu), l.mul(c, bv));
    }
};

// Magnet steps of one magnet instance over the whole block. Per kick: the field's arguments,
// then exp and sincos of every lane (one pass, so that the C library's calls need no vector
// registers kept across them), then the kick at the particle's position with the field
// bx = -sin(kx) A, by = cos(kx) A, A = e^(ky) B0 (in the magnet's frame when it is rolled, turned
// back), the reference-orbit correction and the drifts that follow it (with the next step's first
// drift, when there is one). The constants are copied out first: the block's stores could
// otherwise alias them.
template <class S, int P, class L>
inline void magnetrun(const L& l, const magnetmap& m, int count, kernelblockdata& b) {
    using V = typename L::V;
    const V index = l.set(m.index);
    const V b0 = l.set(m.b0);
    const V lead = l.set(m.lead);
    const placement<P, L, V> place(l, m);
    V steer[S::kicks], trail[S::kicks][2];
    const double* kick[S::kicks];
    for (int j = 0; j < S::kicks; ++j) {
        steer[j] = l.set(m.steer[j]);
        trail[j][0] = l.set(m.trail[j][0]);
        trail[j][1] = l.set(m.trail[j][1]);
        kick[j] = b.k[m.slot[j]];
    }
    const int used = usedwidth(b, L::lanes);
    for (int i = 0; i < used; i += L::lanes) {
        V x = l.load(b.x + i), y = l.load(b.y + i);
        if (S::lead) {
            driftlane(l, l.load(b.xp + i), l.load(b.yp + i), lead, x, y);
            l.store(x, b.x + i);
            l.store(y, b.y + i);
        }
        place.arguments(l, index, x, y, b.ey + i, b.sx + i);
    }
    for (int s = 0; s < count; ++s) {
#pragma GCC unroll 3
        for (int j = 0; j < S::kicks; ++j) {
            l.expsincos(b.ey, b.sx, b.cx, used);
            const bool last = j + 1 == S::kicks;
            const bool more = !last || s + 1 < count;
            for (int i = 0; i < used; i += L::lanes) {
                const V a = l.mul(l.load(b.ey + i), b0);
                V bx = l.mul(l.neg(l.load(b.sx + i)), a);
                V by = l.mul(l.load(b.cx + i), a);
                place.turnback(l, &bx, &by);
                const V k = l.load(kick[j] + i);
                V xp = l.sub(l.load(b.xp + i), l.mul(k, by));
                const V yp = l.add(l.load(b.yp + i), l.mul(k, bx));
                xp = l.sub(xp, steer[j]);
                V x = l.load(b.x + i), y = l.load(b.y + i);
                driftlane(l, xp, yp, trail[j][0], x, y);
                if (S::trails[j] > 1) driftlane(l, xp, yp, trail[j][1], x, y);
                if (S::lead && last && more) driftlane(l, xp, yp, lead, x, y);
                l.store(x, b.x + i);
                l.store(y, b.y + i);
                l.store(xp, b.xp + i);
                l.store(yp, b.yp + i);
                // the next kick's arguments, while x and y are at hand
                if (more) place.arguments(l, index, x, y, b.ey + i, b.sx + i);
            }
        }
    }
}

// A magnet instance's steps with its integrator's shape and its placement, both chosen per run.
template <class S, class L>
inline void placedmagnetrun(const L& l, const magnetmap& m, int count, kernelblockdata& b) {
    switch (m.placement) {
        case displaced: magnetrun<S, displaced>(l, m, count, b); break;
        case rolled: magnetrun<S, rolled>(l, m, count, b); break;
        default: magnetrun<S, inplace>(l, m, count, b); break;
    }
}

// Runs a plan's steps over one block in structure-of-arrays form: per run, the map of its
// element kind, integrator and placement, chosen once for the run.
template <class L>
inline void trackblock(const L& l, const kernelplan& plan, kernelblockdata& b) {
    for (int r = 0; r < plan.runcount; ++r) {
        const kernelrun run = plan.runs[r];
        if (run.magnet < 0) {
            driftrun(l, run.h, run.count, b);
            continue;
        }
        const magnetmap& m = plan.maps[run.magnet];
        switch (plan.method) {
            case 1: placedmagnetrun<leapfrogshape>(l, m, run.count, b); break;
            case 2: placedmagnetrun<yoshidashape>(l, m, run.count, b); break;
            default: placedmagnetrun<kickdriftshape>(l, m, run.count, b); break;
        }
    }
}

// One acceleration step: 1 % more kinetic energy, the angles damped by p1 / p2.
template <class L>
inline void accelerateblock(const L& l, const kernelconstants& c, kernelblockdata& b) {
    for (int i = 0; i < usedwidth(b, L::lanes); i += L::lanes) {
        auto e1 = l.load(b.energy + i);
        auto g1 = l.add(l.div(e1, l.set(c.mc2)), l.set(1.0));
        auto p1 = l.mul(l.set(c.cm), l.sqrt(l.sub(l.mul(g1, g1), l.set(1.0))));
        auto e2 = l.mul(l.set(c.accelerationfactor), e1);
        auto g2 = l.add(l.div(e2, l.set(c.mc2)), l.set(1.0));
        auto p2 = l.mul(l.set(c.cm), l.sqrt(l.sub(l.mul(g2, g2), l.set(1.0))));
        l.store(e2, b.energy + i);
        l.store(l.div(l.mul(l.load(b.xp + i), p1), p2), b.xp + i);
        l.store(l.div(l.mul(l.load(b.yp + i), p1), p2), b.yp + i);
    }
}

// Copies up to kernelblock particles into the block, padding with particles on the axis.
inline void gatherblock(kernelblockdata& b, const particle* p, int n) {
    b.used = n;
    for (int i = 0; i < kernelblock; ++i) {
        const particle q = i < n ? p[i] : particle{0, 0, 0, 0, 800.0};
        b.x[i] = q.x;
        b.xp[i] = q.xp;
        b.y[i] = q.y;
        b.yp[i] = q.yp;
        b.energy[i] = q.energy;
    }
}

inline void scatterlane(const kernelblockdata& b, int i, particle* q) {
    *q = {canonicalnan(b.x[i]), canonicalnan(b.xp[i]), canonicalnan(b.y[i]), canonicalnan(b.yp[i]),
          canonicalnan(b.energy[i])};
}

// The block's particles back into p[0..m), each not-a-number made the one quiet not-a-number over
// whole vectors first, so that the copy is plain moves.
template <class L>
inline void scatterblock(const L& l, kernelblockdata& b, particle* p, int m) {
    double* const fields[] = {b.x, b.xp, b.y, b.yp, b.energy};
    for (double* f : fields)
        for (int i = 0; i < usedwidth(b, L::lanes); i += L::lanes) l.store(l.canonical(l.load(f + i)), f + i);
    for (int i = 0; i < m; ++i) p[i] = {b.x[i], b.xp[i], b.y[i], b.yp[i], b.energy[i]};
}

// A frame's steps (and its acceleration) over n particles, block by block.
template <class L>
inline void trackframe(const L& l, const kernelconstants& c, const kernelplan& plan, bool accelerate,
                       particle* p, size_t n) {
    kernelblockdata b;
    for (size_t start = 0; start < n; start += kernelblock) {
        const int m = n - start < size_t{kernelblock} ? static_cast<int>(n - start) : kernelblock;
        gatherblock(b, p + start, m);
        if (plan.steps > 0) {
            kickcoefficients(l, c, b);
            trackblock(l, plan, b);
        }
        if (accelerate) accelerateblock(l, c, b);
        scatterblock(l, b, p + start, m);
    }
}

// Whole cells for the studies: check, step (each cell of the turn by its own plan), accelerate, as
// a fast frame of the demo does. A lost particle keeps the coordinates at which it was found
// outside; its lane goes on with a particle on the axis, whose result is thrown away. The stop
// flag is looked at after every cell, so that a stop ends a run of any length at once; a block
// stopped part-way writes nothing (false then).
template <class L>
inline bool trackcellblocks(const L& l, const kernelconstants& c, const kernelturn& turn, const cellrun& run,
                            particle* p, int64_t* lost, size_t n, const std::atomic<bool>* stop,
                            cellcounters* counters) {
    kernelblockdata b;
    for (size_t start = 0; start < n; start += kernelblock) {
        const int m = n - start < size_t{kernelblock} ? static_cast<int>(n - start) : kernelblock;
        gatherblock(b, p + start, m);
        bool alive[kernelblock];
        int64_t lostat[kernelblock];
        particle at[kernelblock];
        int living = m;
        for (int i = 0; i < kernelblock; ++i) {
            alive[i] = i < m;
            lostat[i] = -1;
        }
        kickcoefficients(l, c, b);
        for (int64_t travelled = 0;; ++travelled) {
            for (int i = 0; i < m; ++i) {
                if (!alive[i] || b.x[i] * b.x[i] + b.y[i] * b.y[i] <= c.aperture2) continue;
                alive[i] = false;
                --living;
                lostat[i] = travelled;
                scatterlane(b, i, &at[i]);
                b.x[i] = b.xp[i] = b.y[i] = b.yp[i] = 0;
            }
            if (living == 0 || travelled == run.cells) break;
            if (stop && stop->load(std::memory_order_relaxed)) return false;
            // Every particle of the block travels the same cells in step: the turn's cell is the
            // block's.
            trackblock(l, turn.cells[(turn.first + travelled) % turn.count], b);
            if (counters) {
                counters->particlecells.fetch_add(living, std::memory_order_relaxed);
                counters->lanecells.fetch_add(m, std::memory_order_relaxed);
            }
            if (run.acceleratesafter(travelled)) {
                accelerateblock(l, c, b);
                kickcoefficients(l, c, b);
            }
        }
        for (int i = 0; i < m; ++i) {
            if (alive[i]) scatterlane(b, i, &at[i]);
            p[start + i] = at[i];
            if (lost) lost[start + i] = lostat[i];
        }
    }
    return true;
}
