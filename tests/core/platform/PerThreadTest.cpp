// One object per thread: made on a thread's first use, the same for its later ones, and destroyed
// whole when the thread ends (intact, not after its storage went, as thread_local objects are on
// the Windows run-time).
#include "core/platform/Platform.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// What each object held when it was destroyed. Never destroyed itself: the objects of the main
// thread may go after the program's statics.
std::mutex& destroyedMutex = *new std::mutex;
std::vector<std::vector<int>>& destroyed = *new std::vector<std::vector<int>>;
std::atomic<int> made{0};

struct TCounted
{
    std::vector<int> held = {7, 8, 9};
    TCounted() { ++made; }
    TCounted(const TCounted&) = delete;
    TCounted& operator=(const TCounted&) = delete;
    ~TCounted()
    {
        const std::lock_guard<std::mutex> lock(destroyedMutex);
        destroyed.push_back(held);
    }
};

TEST(PerThread, EachThreadHasItsOwnObjectUntilItEnds)
{
    static platform::TPerThread<TCounted> objects;
    made = 0;
    destroyed.clear();
    TCounted* mine = &objects.Get();
    EXPECT_EQ(&objects.Get(), mine);
    mine->held.push_back(0);

    constexpr int Threads = 4;
    for (int round = 0; round < 2; ++round) {
        std::vector<TCounted*> seen(Threads, nullptr);
        std::vector<std::thread> threads;
        for (int i = 0; i < Threads; ++i) {
            threads.emplace_back([&, i] {
                TCounted& object = objects.Get();
                EXPECT_EQ(&objects.Get(), &object);
                object.held.push_back(100 + i);
                seen[i] = &object;
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        for (int i = 0; i < Threads; ++i) {
            EXPECT_NE(seen[i], mine);
        }
    }
    EXPECT_EQ(made, 1 + 2 * Threads);
    const std::lock_guard<std::mutex> lock(destroyedMutex);
    ASSERT_EQ(destroyed.size(), static_cast<size_t>(2 * Threads));
    std::vector<int> lasts;
    for (const std::vector<int>& held : destroyed) {
        ASSERT_EQ(held.size(), 4u);
        EXPECT_EQ(std::vector<int>(held.begin(), held.begin() + 3), (std::vector<int>{7, 8, 9}));
        lasts.push_back(held.back());
    }
    std::sort(lasts.begin(), lasts.end());
    EXPECT_EQ(lasts, (std::vector<int>{100, 100, 101, 101, 102, 102, 103, 103}));
    EXPECT_EQ(&objects.Get(), mine); // this thread's object lives on
}

} // namespace
