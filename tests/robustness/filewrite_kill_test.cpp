// Files are never corrupted: each writer of a file users keep ("crarray.cgf", a font, a BMP,
// a palette, a beam file, a captured frame, a study's output) runs in a child that is killed at a random
// moment while it writes one version after another; the file then reads back as one whole version, never a
// mix. A directory that cannot be written gives a clear failure and leaves nothing behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/testfiles.h"
#include "tests/support/testwriters.h"

TEST(FileWrites, KilledWriterLeavesTheOldOrTheNewFile) {
    testtempdir dir;
    std::mt19937 random(12345);
    for (const filewriter& w : functionwriters()) {
        SCOPED_TRACE(w.name);
        // The two versions as written by an undisturbed writer.
        const std::string zero = (dir.path / (std::string(w.name) + ".0")).string();
        const std::string one = (dir.path / (std::string(w.name) + ".1")).string();
        ASSERT_EQ(runinchild([&] { return w.write(zero, 0, nullptr) && w.write(one, 1, nullptr) ? 0 : 1; }),
                  0);
        const std::string versions[2] = {readtext(zero), readtext(one)};
        ASSERT_NE(versions[0], versions[1]);
        const std::string target = (dir.path / w.name).string();
        ASSERT_EQ(runinchild([&] { return w.write(target, 0, nullptr) ? 0 : 1; }), 0);
        for (int round = 0; round < 12; ++round) {
            std::fflush(stdout);
            pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                for (int n = 0;; ++n) w.write(target, n % 2, nullptr);
            }
            usleep(std::uniform_int_distribution<useconds_t>(0, 30000)(random));
            kill(child, SIGKILL);
            int raw = 0;
            waitpid(child, &raw, 0);
            const std::string now = readtext(target);
            EXPECT_TRUE(now == versions[0] || now == versions[1])
                << "round " << round << ": " << now.size() << " bytes, versions of " << versions[0].size()
                << " and " << versions[1].size();
        }
    }
}

TEST(FileWrites, UnwritableDirectoryFailsCleanly) {
    testtempdir dir;
    for (const filewriter& w : functionwriters()) {
        SCOPED_TRACE(w.name);
        // A directory that cannot be written (for root, which may write anywhere else, one in
        // /proc).
        std::filesystem::path locked = dir.path / "locked";
        std::filesystem::create_directories(locked);
        std::filesystem::permissions(locked,
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        const std::string inside =
            geteuid() == 0 ? std::string("/proc/self/voxda-unwritable") : (locked / w.name).string();
        EXPECT_EQ(runinchild([&] { return w.write(inside, 0, nullptr) ? 0 : 7; }), 7);
        EXPECT_FALSE(std::filesystem::exists(inside));
        std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
    }
    // Nothing but the written files is left behind: no temporary file.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path))
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
}
