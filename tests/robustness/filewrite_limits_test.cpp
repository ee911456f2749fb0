// A write that cannot finish never costs the user the file they had: every writer of a file users
// keep (the library's functions and the programs) meets a read-only directory and a full disk (a
// file-size limit in a child process, as a disk that fills up mid-write) while replacing an
// earlier version. It reports the failure (a program: status 1 or 2 and one message naming the
// file and the reason), does not crash, and leaves the earlier file as it was and nothing else.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "tests/support/testfiles.h"
#include "tests/support/testwriters.h"

namespace {

// The names in a directory.
std::set<std::string> namesin(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
}

// True when this process can still create a file in dir (root can, whatever its permissions say).
bool cancreatein(const std::filesystem::path& dir) {
    const std::filesystem::path probe = dir / "probe";
    const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return false;
    close(fd);
    unlink(probe.c_str());
    return true;
}

// Writes a version in a child process as nothing disturbs it; 0 when written, else 1 (and
// what a program said on standard error).
int writeundisturbed(const filewriter& w, const std::string& path, int version) {
    return runinchild([&] {
        std::string said;
        if (w.write(path, version, &said)) return 0;
        std::fprintf(stderr, "%s: %s\n", w.name, said.c_str());
        return 1;
    });
}

// A way a write cannot finish, set up in the writer's child process (or around it).
struct obstacle {
    const char* name;
    const char* reason;  // what the programs' message says (strerror of the failure)
    bool readonly;       // the directory is made read-only around the write
    bool fullfile;       // the child may write only half the new file (RLIMIT_FSIZE)
};

const obstacle obstacles[] = {
    {"read-only directory", std::strerror(EACCES), true, false},
    {"full disk", std::strerror(EFBIG), false, true},
};

TEST(FileWrites, ReadOnlyDirectoryAndFullDiskKeepThePreviousFile) {
    testtempdir top;
    int skipped = 0;
    for (const filewriter& w : allwriters()) {
        SCOPED_TRACE(w.name);
        // The new version as an undisturbed writer leaves it, to size the limit.
        const std::filesystem::path reference = top.path / "reference" / w.name;
        std::filesystem::create_directories(reference.parent_path());
        ASSERT_EQ(writeundisturbed(w, reference.string(), 1), 0);
        const uintmax_t newsize = std::filesystem::file_size(reference);
        ASSERT_GT(newsize, 16u);

        for (const obstacle& o : obstacles) {
            SCOPED_TRACE(o.name);
            const std::filesystem::path dir =
                top.path / (std::string(w.name) + "-" + (o.readonly ? "ro" : "full"));
            std::filesystem::create_directories(dir);
            const std::string target = (dir / w.name).string();
            ASSERT_EQ(writeundisturbed(w, target, 0), 0);
            const std::string previous = readtext(target);
            ASSERT_NE(previous, readtext(reference));
            const std::set<std::string> before = namesin(dir);

            if (o.readonly) {
                std::filesystem::permissions(
                    dir, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
                if (cancreatein(dir)) {  // root: the full-disk case still runs
                    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
                    ++skipped;
                    continue;
                }
            }
            // The child reports 0 when it wrote, 1 when it refused clearly, 3 when a program
            // refused without naming the file and the reason.
            const int result = runinchild([&] {
                if (o.fullfile) {
                    std::signal(SIGXFSZ, SIG_IGN);
                    const rlim_t half = static_cast<rlim_t>(newsize / 2);
                    const rlimit limit{half, half};
                    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 4;
                }
                std::string said;
                if (w.write(target, 1, &said)) return 0;
                if (w.program &&
                    (said.find(w.name) == std::string::npos || said.find(o.reason) == std::string::npos ||
                     said.find('\n') + 1 != said.size())) {
                    std::fprintf(stderr, "%s refused unclearly: %s\n", w.program, said.c_str());
                    return 3;
                }
                return 1;
            });
            std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
            EXPECT_EQ(result, 1) << "0: the write succeeded, 3: an unclear message, negative: a signal";
            EXPECT_EQ(readtext(target), previous);
            EXPECT_EQ(namesin(dir), before) << "a file appeared or went";
        }
    }
    if (skipped > 0)
        std::printf("read-only directories not tried for %d writers: this process may write anyway (root)\n",
                    skipped);
}

}  // namespace
