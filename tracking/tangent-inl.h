// The tangent map and the reverse map of a cell, written once over a lane policy, beside the
// ordinary maps (tracking/kernel-inl.h, included before this file in the same namespace; no
// include guard for the same reason).
//
// Forward: the ordinary maps' operations on the particle, in their order (so its coordinates are
// the bits trackcells gives), and with each step the step's exact Jacobian applied to the block's
// tangent vectors: the same field and its derivatives at the kick's position, the same drifts. A
// kick xp <- xp - k by - d, yp <- yp + k bx with bx = -sin(kx x) A, by = cos(kx x) A (A = e^(ky y)
// B0, index kx = ky) has the derivatives d by/dx = index bx, d by/dy = index by, d bx/dx = -index
// by, d bx/dy = index bx, so a tangent (dx, dxp, dy, dyp) gets
//   dxp <- dxp - (k index) (bx dx + by dy),   dyp <- dyp + (k index) (bx dy - by dx),
// and the derivative against relative momentum (k = h q / p falls as 1/p) also k by and -k bx.
//
// A displaced magnet's field has the same derivatives at x as the magnet's at X = x - dx. A
// rolled one's field (bu, bv) at u = cos X + sin Y, v = -sin X + cos Y has the derivatives
// above in (u, v); a tangent is turned into the magnet's frame, du = cos dx + sin dy,
// dv = -sin dx + cos dy, the field's change there, dbu = index (bu dv - bv du), dbv = index
// (bu du + bv dv), is turned back as the field is, and kicks the tangent as the field kicks x'.
//
// Backward: each step's exact inverse, in reverse order: a drift of h undone by x <- x - x' h,
// a kick undone by xp <- (xp + d) + k by, yp <- yp - k bx at the same position (the field placed
// as forward). In exact arithmetic a cell forward then back is the identity; in floating point
// what is left measures how fast the orbit magnifies rounding.

// The tangent vectors' drifts of a run: each vector's dx' h and dy' h added step after step.
template <class L>
inline void tangentdrift(const L& l, double step, int count, tangentblock& t) {
    const auto h = l.set(step);
    const int used = usedwidth(t.orbit, L::lanes), vectors = tangentvectors(t);
    for (int v = 0; v < vectors; ++v) {
        double* x = t.t[v][0];
        double* y = t.t[v][2];
        const double* xp = t.t[v][1];
        const double* yp = t.t[v][3];
        for (int i = 0; i < used; i += L::lanes) {
            auto vx = l.load(x + i), vy = l.load(y + i);
            const auto dx = l.mul(l.load(xp + i), h), dy = l.mul(l.load(yp + i), h);
            for (int s = 0; s < count; ++s) {
                vx = l.add(vx, dx);
                vy = l.add(vy, dy);
            }
            l.store(vx, x + i);
            l.store(vy, y + i);
        }
    }
}

// One drift of the particle and of its tangent vectors at lane i (x <- x + x' h).
template <class L, int T>
inline void tangentlanedrift(const L& l, typename L::V h, tangentblock& t, int i) {
    kernelblockdata& b = t.orbit;
    l.store(l.add(l.load(b.x + i), l.mul(l.load(b.xp + i), h)), b.x + i);
    l.store(l.add(l.load(b.y + i), l.mul(l.load(b.yp + i), h)), b.y + i);
    for (int v = 0; v < T; ++v) {
        l.store(l.add(l.load(t.t[v][0] + i), l.mul(l.load(t.t[v][1] + i), h)), t.t[v][0] + i);
        l.store(l.add(l.load(t.t[v][2] + i), l.mul(l.load(t.t[v][3] + i), h)), t.t[v][2] + i);
    }
}

// Magnet steps of one magnet with T tangent vectors, the last the momentum derivative when P.
template <class S, int T, bool P, class L>
inline void tangentmagnetrun(const L& l, const magnetmap& m, int count, tangentblock& t) {
    using V = typename L::V;
    kernelblockdata& b = t.orbit;
    const V index = l.set(m.index);
    const V b0 = l.set(m.b0);
    const V lead = l.set(m.lead);
    const placement<placementofmap, L, V> place(l, m);
    V steer[S::kicks], trail[S::kicks][2];
    const double* kick[S::kicks];
    for (int j = 0; j < S::kicks; ++j) {
        steer[j] = l.set(m.steer[j]);
        trail[j][0] = l.set(m.trail[j][0]);
        trail[j][1] = l.set(m.trail[j][1]);
        kick[j] = b.k[m.slot[j]];
    }
    const int used = usedwidth(b, L::lanes);
    for (int s = 0; s < count; ++s) {
        if (S::lead)
            for (int i = 0; i < used; i += L::lanes) tangentlanedrift<L, T>(l, lead, t, i);
        for (int j = 0; j < S::kicks; ++j) {
            for (int i = 0; i < used; i += L::lanes)
                place.arguments(l, index, l.load(b.x + i), l.load(b.y + i), b.ey + i, b.sx + i);
            l.expsincos(b.ey, b.sx, b.cx, used);
            for (int i = 0; i < used; i += L::lanes) {
                const V a = l.mul(l.load(b.ey + i), b0);
                const V bu = l.mul(l.neg(l.load(b.sx + i)), a);
                const V bv = l.mul(l.load(b.cx + i), a);
                V bx = bu, by = bv;
                place.turnback(l, &bx, &by);
                const V k = l.load(kick[j] + i);
                const V g = l.mul(k, index);
                for (int v = 0; v < T; ++v) {
                    const V dx = l.load(t.t[v][0] + i), dy = l.load(t.t[v][2] + i);
                    V dxp, dyp;
                    if (!place.rolled()) {
                        dxp = l.sub(l.load(t.t[v][1] + i), l.mul(g, l.add(l.mul(bx, dx), l.mul(by, dy))));
                        dyp = l.add(l.load(t.t[v][3] + i), l.mul(g, l.sub(l.mul(bx, dy), l.mul(by, dx))));
                    } else {
                        const V du = l.add(l.mul(place.c, dx), l.mul(place.s, dy));
                        const V dv = l.add(l.mul(place.ms, dx), l.mul(place.c, dy));
                        V dbx = l.mul(g, l.sub(l.mul(bu, dv), l.mul(bv, du)));
                        V dby = l.mul(g, l.add(l.mul(bu, du), l.mul(bv, dv)));
                        place.turnback(l, &dbx, &dby);
                        dxp = l.sub(l.load(t.t[v][1] + i), dby);
                        dyp = l.add(l.load(t.t[v][3] + i), dbx);
                    }
                    if (P && v == T - 1) {
                        dxp = l.add(dxp, l.mul(k, by));
                        dyp = l.sub(dyp, l.mul(k, bx));
                    }
                    l.store(dxp, t.t[v][1] + i);
                    l.store(dyp, t.t[v][3] + i);
                }
                V xp = l.sub(l.load(b.xp + i), l.mul(k, by));
                const V yp = l.add(l.load(b.yp + i), l.mul(k, bx));
                xp = l.sub(xp, steer[j]);
                l.store(xp, b.xp + i);
                l.store(yp, b.yp + i);
                tangentlanedrift<L, T>(l, trail[j][0], t, i);
                if (S::trails[j] > 1) tangentlanedrift<L, T>(l, trail[j][1], t, i);
            }
        }
    }
}

// One pass of a plan forward with T tangent vectors.
template <int T, bool P, class L>
inline void tangentblockrun(const L& l, const kernelplan& plan, tangentblock& t) {
    for (int r = 0; r < plan.runcount; ++r) {
        const kernelrun run = plan.runs[r];
        if (run.magnet < 0) {
            driftrun(l, run.h, run.count, t.orbit);
            tangentdrift(l, run.h, run.count, t);
            continue;
        }
        const magnetmap& m = plan.maps[run.magnet];
        switch (plan.method) {
            case 1: tangentmagnetrun<leapfrogshape, T, P>(l, m, run.count, t); break;
            case 2: tangentmagnetrun<yoshidashape, T, P>(l, m, run.count, t); break;
            default: tangentmagnetrun<kickdriftshape, T, P>(l, m, run.count, t); break;
        }
    }
}

// The plan's steps forward over the block, its tangent vectors carried along.
template <class L>
inline void tangentforward(const L& l, const kernelplan& plan, tangentblock& t) {
    if (t.kind == tangentkind::jacobian)
        tangentblockrun<5, true>(l, plan, t);
    else
        tangentblockrun<1, false>(l, plan, t);
}

// x <- x - x' h at lane i.
template <class L>
inline void reverselanedrift(const L& l, typename L::V h, kernelblockdata& b, int i) {
    l.store(l.sub(l.load(b.x + i), l.mul(l.load(b.xp + i), h)), b.x + i);
    l.store(l.sub(l.load(b.y + i), l.mul(l.load(b.yp + i), h)), b.y + i);
}

// Magnet steps of one magnet undone, the last step first, each kick after the drifts that
// followed it.
template <class S, class L>
inline void reversemagnetrun(const L& l, const magnetmap& m, int count, kernelblockdata& b) {
    using V = typename L::V;
    const V index = l.set(m.index);
    const V b0 = l.set(m.b0);
    const V lead = l.set(m.lead);
    const placement<placementofmap, L, V> place(l, m);
    const int used = usedwidth(b, L::lanes);
    for (int s = 0; s < count; ++s) {
        for (int j = S::kicks - 1; j >= 0; --j) {
            const V steer = l.set(m.steer[j]);
            const V first = l.set(m.trail[j][0]), second = l.set(m.trail[j][1]);
            const double* kick = b.k[m.slot[j]];
            for (int i = 0; i < used; i += L::lanes) {
                if (S::trails[j] > 1) reverselanedrift(l, second, b, i);
                reverselanedrift(l, first, b, i);
                place.arguments(l, index, l.load(b.x + i), l.load(b.y + i), b.ey + i, b.sx + i);
            }
            l.expsincos(b.ey, b.sx, b.cx, used);
            for (int i = 0; i < used; i += L::lanes) {
                const V a = l.mul(l.load(b.ey + i), b0);
                V bx = l.mul(l.neg(l.load(b.sx + i)), a);
                V by = l.mul(l.load(b.cx + i), a);
                place.turnback(l, &bx, &by);
                const V k = l.load(kick + i);
                l.store(l.add(l.add(l.load(b.xp + i), steer), l.mul(k, by)), b.xp + i);
                l.store(l.sub(l.load(b.yp + i), l.mul(k, bx)), b.yp + i);
            }
        }
        if (S::lead)
            for (int i = 0; i < used; i += L::lanes) reverselanedrift(l, lead, b, i);
    }
}

// The plan's steps undone over the block, the last run first.
template <class L>
inline void reverseblock(const L& l, const kernelplan& plan, kernelblockdata& b) {
    for (int r = plan.runcount - 1; r >= 0; --r) {
        const kernelrun run = plan.runs[r];
        if (run.magnet < 0) {
            const auto h = l.set(run.h);
            const int used = usedwidth(b, L::lanes);
            for (int s = 0; s < run.count; ++s)
                for (int i = 0; i < used; i += L::lanes) reverselanedrift(l, h, b, i);
            continue;
        }
        const magnetmap& m = plan.maps[run.magnet];
        switch (plan.method) {
            case 1: reversemagnetrun<leapfrogshape>(l, m, run.count, b); break;
            case 2: reversemagnetrun<yoshidashape>(l, m, run.count, b); break;
            default: reversemagnetrun<kickdriftshape>(l, m, run.count, b); break;
        }
    }
}
