// A run's outputs as one set: checked and claimed before the work, written under temporary names,
// renamed into place together, under a lock on their common name.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "util/outputfile.h"

// An advisory lock beside a name: the file NAME.lock, locked with flock (which the system lets go
// however the holder ends, kill -9 included) and holding the holder's process id. The lock file is
// removed when the lock is let go; a process that was waiting for the removed file tries again.
struct namelock {
    std::string path;  // NAME.lock
    int fd = -1;       // open and locked while held
};

// Takes the lock of `name` without waiting; false with *error (one line: who holds it, or why the
// lock file cannot be made) when it cannot.
bool takelock(namelock* lock, const std::string& name, std::string* error);
// Removes the lock file and lets the lock go (nothing when it is not held).
void releaselock(namelock* lock);

// A file the run reads, named by its role for the messages ("the particle file").
struct runinput {
    std::string path;
    std::string role;
};

// Removes TARGET.PID.tmp and TARGET.PID.old left beside a target by processes that no longer run
// (killed while writing); those of running processes stay.
void removestaletemporaries(const std::string& target);

// Whether two names are the same file: the same file on the disk (hard links, symbolic links), or
// the same absolute name once the links of the folders are followed (for files not there yet).
bool samefile(const std::string& a, const std::string& b);

// The first fault of a name the run will write (a file of its own or one of a set) as one line,
// or "" when there is none: its folder is missing or is not a folder, it is a folder, it is one
// of the inputs (or of `written`, names of the same run), or a file cannot be made in its folder.
std::string checkoutputname(const std::string& name, const std::vector<runinput>& inputs,
                            const std::vector<std::string>& written);

// A set of outputs. claimoutputs checks every name before the work, takes the lock of the set's
// common name (the prefix), removes temporaries that dead runs left and opens a temporary file
// for every name (TARGET.PID.tmp, util/outputfile.h). The caller writes each file's bytes;
// commitoutputs then finishes every file and renames them into place one after the other: if any
// step fails, none of the new files appears and each earlier file is back as it was (the earlier
// files are kept as hard links until the last rename has succeeded). The files of the set's family
// that this run does not write (`others`: left by an earlier run with other options) are removed
// when the new set is in place, so that no file of an earlier run stands beside it.
struct outputset {
    std::string prefix;               // the common name, locked as PREFIX.lock
    std::vector<std::string> names;   // written by this run, renamed in this order
    std::vector<std::string> others;  // the family's names this run does not write
    std::vector<runinput> inputs;     // never written over nor removed
    std::vector<outputfile> files;    // the temporary file of each name
    namelock lock;
};

// Claims the set; false with *error (one line) when a name is refused, the lock is held or a
// temporary file cannot be made. Nothing is left behind then.
bool claimoutputs(outputset* set, const std::string& prefix, const std::vector<std::string>& names,
                  const std::vector<std::string>& others, const std::vector<runinput>& inputs,
                  std::string* error);
// Appends bytes to the named output (one of the set's names); false (and the set's commit fails
// with the reason) when they cannot be written.
bool appendoutput(outputset* set, const std::string& name, const void* data, size_t size);
bool appendoutput(outputset* set, const std::string& name, const std::string& bytes);
// The named output's stream, for writers of their own; null when the name is not in the set.
std::FILE* outputstream(outputset* set, const std::string& name);
// Puts the set in place as described above and lets the lock go; false with *error (one line
// naming the file and the reason) when it cannot, nothing new in place then.
bool commitoutputs(outputset* set, std::string* error);
// Removes every temporary file and lets the lock go: nothing of the set appears.
void abandonoutputs(outputset* set);
