// The one owner of the tracking engines: the demo, the tools, the studies and the Python module
// all take their engines here, by their options, under one policy.
#pragma once

#include <utility>

#include "tracking/engine.h"

// The policy. An engine is either idle with the owner or lent to exactly one loan, so callers in
// parallel never share one and a loan needs no lock of its own; one lock guards the owner's list
// and nothing else. A borrower gets an idle engine with the same options (math, threads, SIMD
// path) when there is one, preferring one that has the lattice compiled already, else a new one:
// it never waits for another caller. Engines live as
// long as the process (their pools start once; at exit nothing waits for their threads). Every
// engine of the process stays on the list, lent or idle, so that one place can reach them all:
// a forked child, which has none of the pools' threads, starts a list of its own and leaves the
// parent's alone. The lock is held across every fork (pthread_atfork), so a fork while another
// thread borrows leaves the child a free lock.

struct lentengine;

// An engine lent to one caller until the loan ends (destroyed, or assigned over); a frame still
// started on it is finished first. Moves, never copies.
class engineloan {
  public:
    engineloan() = default;
    engineloan(engineloan&& other) noexcept : lent(std::exchange(other.lent, nullptr)) {}
    engineloan& operator=(engineloan&& other) noexcept;
    ~engineloan();
    engineloan(const engineloan&) = delete;
    engineloan& operator=(const engineloan&) = delete;

    engine& operator*() const;
    engine* operator->() const { return &**this; }
    explicit operator bool() const { return lent != nullptr; }

    // Lent before this process was forked: the engine's pool threads stayed with the parent, so
    // the holder borrows anew here; ending an inherited loan leaves its engine untouched.
    bool inherited() const;

  private:
    friend engineloan borrowengine(const engineoptions& options, const latticedef& lattice);
    explicit engineloan(lentengine* l) : lent(l) {}
    lentengine* lent = nullptr;
};

// An engine with these options for the caller alone, tracking the (checked) lattice: an idle one,
// or a new one started now.
engineloan borrowengine(const engineoptions& options, const latticedef& lattice = demolattice());
