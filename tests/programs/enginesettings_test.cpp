// A bad engine setting, from a VOXDA_ variable or from --threads, is refused alike by every
// program: status 2 and the same one line after the program's name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/testfiles.h"
#include "tests/support/testprocess.h"

namespace {

// Sets an environment variable for one scope, restoring it afterwards.
struct scopedvariable {
    std::string name;
    bool had;
    std::string saved;
    scopedvariable(const char* n, const char* value) : name(n), had(std::getenv(n) != nullptr) {
        if (had) saved = std::getenv(n);
        setenv(n, value, 1);
    }
    ~scopedvariable() {
        if (had)
            setenv(name.c_str(), saved.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

struct program {
    const char* name;
    std::vector<std::string> args;  // a quick run that would succeed
    bool threadsoption;             // takes --threads
};

}  // namespace

TEST(EngineSettings, ABadValueIsRefusedAlikeByEveryProgram) {
    testtempdir dir;
    const std::string out = dir.file("out");
    const program programs[] = {
        {"voxda-track", {"--frames", "0"}, true},
        {"voxda-da",
         {"--cells", "0", "--about", "axis", "--amplitude", "1mm:1mm:1", "--angles", "0:0:1", "--quiet", "-o",
          out},
         true},
        {"voxda-optics", {"--energy", "800"}, true},
        {"voxda", {}, false},  // the demo: headless, ended by its script were it to start
    };
    scopedvariable headless("VOXDA_DISPLAY", "headless");
    scopedvariable quit("VOXDA_KEYS", "Q@1");
    struct badcase {
        const char* variable;  // or null: --threads
        const char* value;
        const char* message;  // after "PROGRAM: NAME "
    } cases[] = {
        {"VOXDA_THREADS", "300", "needs a thread count from 1 to 256 (0: every core), not '300'"},
        {"VOXDA_THREADS", "-1", "needs a thread count from 1 to 256 (0: every core), not '-1'"},
        {"VOXDA_SIMD", "bogus", "needs scalar or simd, not 'bogus'"},
        {"VOXDA_MATH", "fast", "needs exact or vector, not 'fast'"},
        {nullptr, "257", "needs a thread count from 1 to 256 (0: every core), not '257'"},
    };
    for (const badcase& c : cases) {
        for (const program& p : programs) {
            if (!c.variable && !p.threadsoption) continue;
            std::vector<std::string> args = p.args;
            std::string name = "--threads";
            if (!c.variable) args.insert(args.end(), {"--threads", c.value});
            processresult r;
            if (c.variable) {
                name = c.variable;
                scopedvariable bad(c.variable, c.value);
                r = runbuilt(p.name, args, dir.path);
            } else {
                r = runbuilt(p.name, args, dir.path);
            }
            EXPECT_EQ(r.status, 2) << p.name << " " << name << "=" << c.value;
            EXPECT_EQ(r.err, std::string(p.name) + ": " + name + " " + c.message + "\n") << p.name;
            EXPECT_EQ(r.out, "") << p.name;
        }
    }
    // Good values are taken (the demo's runs are left to its own tests, in a folder of their own).
    scopedvariable simd("VOXDA_SIMD", "scalar");
    scopedvariable threads("VOXDA_THREADS", "2");
    for (const program& p : programs) {
        if (!p.threadsoption) continue;
        EXPECT_EQ(runbuilt(p.name, p.args, dir.path).status, 0) << p.name;
    }
}
