// Tests of the persistent pool: every task of every job runs exactly once and its result is seen
// by the caller, whether the workers are still spinning from the last job or asleep.
#include "tracking/threadpool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

struct counts {
    std::vector<int> runs;
};

void counttask(void* context, size_t index) { ++static_cast<counts*>(context)->runs[index]; }

// Runs jobs of 1 to 40 tasks back to back, with a pause now and then long enough for the workers
// to go to sleep; returns the jobs in which a task ran other than once.
int faultyjobs(threadpool& pool, int jobs) {
    int faulty = 0;
    for (int j = 0; j < jobs; ++j) {
        counts c;
        c.runs.assign(1 + static_cast<size_t>(j * 7919 % 40), 0);
        if (j % 100 == 99) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        pool.run(c.runs.size(), counttask, &c);
        for (int r : c.runs)
            if (r != 1) {
                ++faulty;
                break;
            }
    }
    return faulty;
}

TEST(ThreadPool, EveryTaskRunsOnceForAnyThreadCount) {
    for (unsigned threads : {1u, 2u, 3u, 4u}) {
        threadpool pool(threads);
        EXPECT_EQ(pool.threads(), threads);
        EXPECT_EQ(faultyjobs(pool, 2000), 0) << threads << " threads";
    }
}

TEST(ThreadPool, AnEmptyJobCallsNothing) {
    threadpool pool(2);
    counts c;
    pool.run(0, counttask, &c);  // runs would be out of range if a task were called
    EXPECT_EQ(faultyjobs(pool, 10), 0);
}

// start hands a job to the workers and returns; the caller works meanwhile, and finish leaves
// every task run once. With no workers nothing runs before finish. A second start and the pool's
// end each finish the job under way first.
TEST(ThreadPool, StartedJobsFinishWithEveryTaskRunOnce) {
    for (unsigned threads : {1u, 2u, 3u}) {
        threadpool pool(threads);
        pool.finish();  // nothing started: returns at once
        for (int j = 0; j < 500; ++j) {
            counts c;
            c.runs.assign(1 + static_cast<size_t>(j * 7919 % 40), 0);
            pool.start(c.runs.size(), counttask, &c);
            EXPECT_TRUE(pool.started());
            if (threads == 1) {
                EXPECT_EQ(c.runs[0], 0) << "ran before finish";
            }
            if (j % 100 == 99) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            pool.finish();
            EXPECT_FALSE(pool.started());
            EXPECT_EQ(c.runs, std::vector<int>(c.runs.size(), 1)) << threads << " threads, job " << j;
        }
        counts first, second;
        first.runs.assign(30, 0);
        second.runs.assign(20, 0);
        pool.start(first.runs.size(), counttask, &first);
        pool.start(second.runs.size(), counttask, &second);
        EXPECT_EQ(first.runs, std::vector<int>(30, 1))
            << "the first job was not finished by the second start";
        pool.finish();
        EXPECT_EQ(second.runs, std::vector<int>(20, 1));
        counts last;
        last.runs.assign(25, 0);
        {
            threadpool ending(threads);
            ending.start(last.runs.size(), counttask, &last);
        }
        EXPECT_EQ(last.runs, std::vector<int>(25, 1)) << "the pool ended before its job";
    }
}

}  // namespace
