// The one owner of the tracking engines: a list of every engine of the process, lent or idle.
#include "tracking/engineowner.h"

#include <pthread.h>
#include <unistd.h>

#include <mutex>
#include <vector>

struct lentengine {
    engineoptions requested;  // the options it was asked for (threads 0 stays 0)
    engine e;
    pid_t process;      // the process whose list holds it
    bool lent = false;  // guarded by the owner's lock

    lentengine(const engineoptions& o, const latticedef& l) : requested(o), e(o, l), process(getpid()) {}
};

namespace {

// Every engine started in this process. Never destroyed: engines outlive every loan, and the
// list of a parent process stays reachable from the child's.
struct enginelist {
    pid_t process;
    std::vector<lentengine*> engines;
    enginelist* parent;  // the list this process inherited when it was forked, if any
};

std::mutex ownerlock;         // guards the list and every lent flag
enginelist* owned = nullptr;  // this process's list

bool sameoptions(const engineoptions& a, const engineoptions& b) {
    return a.math == b.math && a.threads == b.threads && a.portablesimd == b.portablesimd;
}

// The list of this process, started afresh in a forked child.
enginelist& currentlist() {
    if (!owned || owned->process != getpid()) owned = new enginelist{getpid(), {}, owned};
    return *owned;
}

// A fork while another thread holds the lock would give the child a lock nobody lets go: the lock
// is taken around every fork, so the child gets it free (and a list of its own on its first loan).
void lockforfork() { ownerlock.lock(); }
void unlockafterfork() { ownerlock.unlock(); }
const bool forksafe = pthread_atfork(lockforfork, unlockafterfork, unlockafterfork) == 0;

}  // namespace

// The lattice is compiled (when the engine had another) after the lock is let go.
engineloan borrowengine(const engineoptions& options, const latticedef& lattice) {
    (void)forksafe;
    lentengine* chosen = nullptr;
    {
        std::lock_guard<std::mutex> hold(ownerlock);
        enginelist& list = currentlist();
        for (lentengine* l : list.engines) {
            if (l->lent || !sameoptions(l->requested, options)) continue;
            const bool compiled = tracks(l->e, lattice);
            if (!chosen || compiled) chosen = l;
            if (compiled) break;
        }
        if (!chosen) {
            list.engines.push_back(new lentengine(options, lattice));
            chosen = list.engines.back();
        }
        chosen->lent = true;
    }
    setlattice(chosen->e, lattice);
    return engineloan(chosen);
}

engineloan& engineloan::operator=(engineloan&& other) noexcept {
    if (this != &other) {
        engineloan ended(std::move(*this));
        lent = std::exchange(other.lent, nullptr);
    }
    return *this;
}

engineloan::~engineloan() {
    // An inherited loan's engine is left as the fork found it: a frame on it may wait for pool
    // threads this process does not have, and its list is the parent's.
    if (!lent || inherited()) return;
    finishadvance(lent->e);
    std::lock_guard<std::mutex> hold(ownerlock);
    lent->lent = false;
}

engine& engineloan::operator*() const { return lent->e; }

bool engineloan::inherited() const { return lent && lent->process != getpid(); }
