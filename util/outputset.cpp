// A run's outputs as one set, under a lock on their common name.
#include "util/outputset.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The folder that holds a file name ("." for a bare name).
std::string folderof(const std::string& path) {
    // For "out/run.dat" the last slash is at 3 and gives "out"; "/run.dat" has it at 0 and gives
    // the root "/", where the substring would have been empty.
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The absolute name with the links of its existing part followed.
std::string canonicalname(const std::string& path) {
    // Both calls share one error_code, so a failure in either returns the name unchanged and the
    // comparison in samefile falls back to the text as given; weakly_canonical follows links only
    // as far as the path exists and keeps the rest as written.
    std::error_code error;
    fs::path p = fs::weakly_canonical(fs::absolute(path, error), error);
    return error ? path : p.lexically_normal().string();
}

// The process id a lock file names, or 0.
long lockholder(int fd) {
    // The buffer is zeroed and the read leaves its last byte alone, so the text stays terminated
    // for strtol; pread at offset 0 leaves the descriptor's offset alone, and an empty file, a
    // failed read or text that is not a number gives 0.
    char text[32] = {};
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    return n > 0 ? std::strtol(text, nullptr, 10) : 0;
}

// Not found gives names.size(); callers compare with files.size(), which matches names after
// claimoutputs and is 0 after a commit or abandon, so every lookup fails then.
size_t indexof(const outputset& set, const std::string& name) {
    for (size_t i = 0; i < set.names.size(); ++i)
        if (set.names[i] == name) return i;
    return set.names.size();
}

bool isinput(const outputset& set, const std::string& name) {
    for (const runinput& in : set.inputs)
        if (samefile(in.path, name)) return true;
    return false;
}

// Makes the renames and removals in the folder durable; a folder that cannot be opened is skipped
// without an error.
void syncfolder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

bool takelock(namelock* lock, const std::string& name, std::string* error) {
    // A lock this struct already holds is let go, and its file removed, before a new one is taken.
    releaselock(lock);
    lock->path = name + ".lock";
    // Only the check below loops; every other outcome returns on its first pass.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = open(lock->path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) {
            *error = lock->path + ": cannot make the lock file: " + std::strerror(errno);
            return false;
        }
        // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int why = errno;
            // The holder's id is read before closing; without it the message names no process.
            const long holder = lockholder(fd);
            close(fd);
            if (why == EWOULDBLOCK)
                *error = "another run" + (holder > 0 ? " (process " + std::to_string(holder) + ")" : "") +
                         " is writing " + name + "; its lock " + lock->path +
                         " is held: wait for it to end or choose another name";
            else
                *error = lock->path + ": cannot lock: " + std::strerror(why);
            return false;
        }
        // The holder before us may have removed the file just before we locked it: a lock on a
        // removed file locks nothing, so lock the file the name holds now.
        struct stat held, named;
        // A differing device or inode means this descriptor locks a file that no longer has the
        // name, so it is dropped and the name opened again.
        if (fstat(fd, &held) != 0 || stat(lock->path.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
            held.st_ino != named.st_ino) {
            close(fd);
            continue;
        }
        const std::string pid = std::to_string(getpid()) + "\n";
        // Truncating first leaves only this process id in the file, with no digits of a longer id
        // written earlier.
        if (ftruncate(fd, 0) != 0 ||
            pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
            const int why = errno;
            // The file is removed while still locked, so no other process locks the half-written
            // file under the name.
            unlink(lock->path.c_str());
            close(fd);
            *error = lock->path + ": cannot write the lock file: " + std::strerror(why);
            return false;
        }
        lock->fd = fd;
        return true;
    }
    *error = lock->path + ": cannot lock: the lock file keeps being replaced";
    return false;
}

void releaselock(namelock* lock) {
    if (lock->fd < 0) return;
    // Removing the name before closing means a process that opened the old file and locks it after
    // the close sees the inode check fail and retries; closing first could let it lock a file that
    // is removed afterwards.
    unlink(lock->path.c_str());
    close(lock->fd);
    lock->fd = -1;
}

void removestaletemporaries(const std::string& target) {
    const std::string folder = folderof(target);
    const std::string base =
        target.substr(target.rfind('/') == std::string::npos ? 0 : target.rfind('/') + 1);
    DIR* d = opendir(folder.c_str());
    if (!d) return;
    while (const dirent* entry = readdir(d)) {
        const std::string name = entry->d_name;
        // The shortest match is the base, a dot, one digit and a four-letter suffix, six
        // characters more; for "run.dat", "run.dat.4242.tmp" passes and "run.dat.tmp" does not.
        if (name.size() <= base.size() + 5 || name.compare(0, base.size(), base) != 0 ||
            name[base.size()] != '.')
            continue;
        const std::string tail = name.substr(base.size() + 1);
        const size_t dot = tail.find('.');
        if (dot == 0 || dot == std::string::npos) continue;
        // The suffix is everything after the first dot of the tail, so "run.dat.42.x.tmp" gives
        // ".x.tmp" and is left alone.
        const std::string digits = tail.substr(0, dot), suffix = tail.substr(dot);
        // At most nine digits keeps the id within what atol and pid_t hold.
        if ((suffix != ".tmp" && suffix != ".old") || digits.size() > 9 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = static_cast<pid_t>(std::atol(digits.c_str()));
        // Signal 0 only tests whether the process exists; only ESRCH counts as gone, since EPERM
        // means it runs under another user, and this process's own files are live.
        if (pid == getpid() || kill(pid, 0) == 0 || errno != ESRCH) continue;
        unlink((folder + "/" + name).c_str());
    }
    closedir(d);
}

bool samefile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    // stat follows symbolic links, so a link and its destination compare equal by device and
    // inode.
    if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return canonicalname(a) == canonicalname(b);
}

std::string checkoutputname(const std::string& name, const std::vector<runinput>& inputs,
                            const std::vector<std::string>& written) {
    if (name.empty()) return "an output needs a file name";
    // The folder checked is the link destination's, since that is where the temporary file is
    // made.
    const std::string target = outputtarget(name);
    const std::string folder = folderof(target);
    struct stat st;
    if (stat(folder.c_str(), &st) != 0)
        return name + ": the folder " + folder +
               (errno == ENOENT ? " does not exist" : ": " + std::string(std::strerror(errno)));
    if (!S_ISDIR(st.st_mode)) return name + ": " + folder + " is not a folder";
    if (stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return name + " is a folder";
        // Regular files and character devices such as /dev/null pass; a FIFO, socket or block
        // device is refused.
        if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode)) return name + " is not a regular file";
    }
    // An input with an empty path stands for no file and is skipped.
    for (const runinput& in : inputs)
        if (!in.path.empty() && samefile(name, in.path))
            return name + " is " + in.role + ": an output may not replace an input";
    for (const std::string& other : written)
        if (samefile(name, other)) return name + " and " + other + " are the same file";
    // Made and removed again: the one sure test that the run may write there.
    outputfile probe;
    // For a regular or new target the probe makes and removes TARGET.PID.tmp; an existing device
    // is opened directly and only closed again.
    if (!openoutput(&probe, name.c_str()))
        return name + ": cannot write in " + folder + ": " + std::strerror(probe.error);
    abortoutput(&probe);
    return "";
}

bool claimoutputs(outputset* set, const std::string& prefix, const std::vector<std::string>& names,
                  const std::vector<std::string>& others, const std::vector<runinput>& inputs,
                  std::string* error) {
    // A set claimed before gives up its temporary files and lock before the struct is reset.
    abandonoutputs(set);
    *set = outputset{};
    set->prefix = prefix;
    set->names = names;
    set->others = others;
    set->inputs = inputs;
    for (size_t i = 0; i < names.size(); ++i) {
        // Each name is checked against the ones before it, so a name given twice, or two names for
        // one file, is refused at the second.
        const std::vector<std::string> earlier(names.begin(), names.begin() + static_cast<long>(i));
        if (std::string fault = checkoutputname(names[i], inputs, earlier); !fault.empty()) {
            *error = fault;
            return false;
        }
    }
    // The lock comes after all names are checked, so a refused name leaves no lock file behind.
    if (!takelock(&set->lock, prefix, error)) return false;
    for (const std::string& name : names) removestaletemporaries(outputtarget(name));
    for (const std::string& name : others) removestaletemporaries(outputtarget(name));
    // files[i] belongs to names[i]; indexof relies on that.
    set->files.resize(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        // A failed open abandons the set, removing the temporaries already made and letting the
        // lock go.
        if (!openoutput(&set->files[i], names[i].c_str())) {
            *error = names[i] + ": cannot write: " + std::strerror(set->files[i].error);
            abandonoutputs(set);
            return false;
        }
    }
    return true;
}

bool appendoutput(outputset* set, const std::string& name, const void* data, size_t size) {
    const size_t i = indexof(*set, name);
    if (i >= set->files.size() || !set->files[i].file) return false;
    outputfile& out = set->files[i];
    // A failed write sticks in out.error: later appends write nothing and return false, and
    // commitoutputs fails on it.
    if (size == 0 || out.error) return out.error == 0;
    errno = 0;
    if (std::fwrite(data, 1, size, out.file) == size) return true;
    out.error = errno ? errno : EIO;
    return false;
}

bool appendoutput(outputset* set, const std::string& name, const std::string& bytes) {
    return appendoutput(set, name, bytes.data(), bytes.size());
}

std::FILE* outputstream(outputset* set, const std::string& name) {
    const size_t i = indexof(*set, name);
    // Writes through this stream are not checked here; their errors show in finishoutput's ferror
    // check.
    return i < set->files.size() ? set->files[i].file : nullptr;
}

bool commitoutputs(outputset* set, std::string* error) {
    const size_t n = set->files.size();
    auto failed = [&](size_t i) {
        *error = set->names[i] +
                 ": cannot write: " + std::strerror(set->files[i].error ? set->files[i].error : EIO);
        abandonoutputs(set);
        return false;
    };
    // Every file is flushed, synced and closed before any rename, so a write failure leaves every
    // target untouched.
    for (size_t i = 0; i < n; ++i)
        if (set->files[i].error || !finishoutput(&set->files[i])) return failed(i);
    // The earlier files stay reachable under a second name until every new one is in place.
    std::vector<std::string> kept(n);
    for (size_t i = 0; i < n; ++i) {
        const outputfile& f = set->files[i];
        struct stat st;
        // Only regular targets replaced through a temporary file get a second name; a device
        // written directly or a target not there yet has nothing to restore.
        if (f.temporary.empty() || lstat(f.target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // The TARGET.PID.old form is one removestaletemporaries recognises if this process dies
        // before removing it; a stale one of this id is removed first, since link fails on an
        // existing name.
        const std::string old = f.target + "." + std::to_string(getpid()) + ".old";
        unlink(old.c_str());
        if (link(f.target.c_str(), old.c_str()) == 0) kept[i] = old;
    }
    std::vector<bool> renamed(n, false);
    for (size_t i = 0; i < n; ++i) {
        // Read before placeoutput, which clears temporary whether or not the rename succeeds.
        renamed[i] = !set->files[i].temporary.empty();
        if (placeoutput(&set->files[i])) continue;
        // Back as it was: the earlier files return, the new ones go (a device written directly
        // stays).
        for (size_t j = 0; j < i; ++j) {
            // A file with a kept link gets its earlier content renamed back; a new file with no
            // earlier one is removed; a device written directly stays as written.
            if (!kept[j].empty())
                outputrename(kept[j].c_str(), set->files[j].target.c_str());
            else if (renamed[j])
                unlink(set->files[j].target.c_str());
            kept[j].clear();
        }
        // Removes the links of the files not yet reached, whose targets were never replaced.
        for (const std::string& old : kept)
            if (!old.empty()) unlink(old.c_str());
        *error = set->names[i] + ": cannot write: " + std::strerror(set->files[i].error);
        abandonoutputs(set);
        return false;
    }
    for (const std::string& old : kept)
        if (!old.empty()) unlink(old.c_str());
    // Family files are removed only when they are regular files and not inputs, so a symbolic
    // link's destination that is an input survives.
    for (const std::string& other : set->others) {
        const std::string target = outputtarget(other);
        struct stat st;
        if (!isinput(*set, other) && stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            unlink(target.c_str());
    }
    for (const outputfile& f : set->files) syncfolder(folderof(f.target));
    // Clearing the files makes later appends and outputstream fail and a later abandonoutputs do
    // nothing to the placed files.
    set->files.clear();
    releaselock(&set->lock);
    return true;
}

void abandonoutputs(outputset* set) {
    // abortoutput on a committed or never-opened file finds no stream and no temporary and does
    // nothing.
    for (outputfile& f : set->files) abortoutput(&f);
    set->files.clear();
    releaselock(&set->lock);
}
