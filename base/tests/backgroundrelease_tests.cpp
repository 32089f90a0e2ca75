#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "jxbase/backgroundrelease.h"

namespace {

// Records on which threads the objects of a test were destroyed, and how many.
struct CDestroyed {
    std::mutex lock;
    std::multiset<std::thread::id> threads;
    size_t Count() {
        std::lock_guard<std::mutex> guard(lock);
        return threads.size();
    }
};

// A large object whose destructor says where it ran.
class CTracked {
public:
    explicit CTracked(CDestroyed& destroyed) : m_destroyed(destroyed), m_payload(4096, 7) {}
    ~CTracked() {
        std::lock_guard<std::mutex> guard(m_destroyed.lock);
        m_destroyed.threads.insert(std::this_thread::get_id());
    }

private:
    CDestroyed& m_destroyed;
    std::vector<int> m_payload;
};

void AddTracked(CBackgroundRelease& release, CDestroyed& destroyed, int count) {
    for (int i = 0; i < count; ++i)
        release.Add(std::make_unique<CTracked>(destroyed));
}

TEST(BackgroundRelease, StartDestroysOnAHelperAndWaitReturnsOnceAllAreGone) {
    CDestroyed destroyed;
    CBackgroundRelease release;
    AddTracked(release, destroyed, 64);
    release.Add(std::unique_ptr<CTracked>()); // nothing to free
    release.Start();
    release.Wait();
    ASSERT_EQ(destroyed.Count(), 64u);
    EXPECT_EQ(destroyed.threads.count(std::this_thread::get_id()), 0u);
    // Objects added after a Start go with the next Start, or with Wait on the caller.
    AddTracked(release, destroyed, 1);
    release.Wait();
    EXPECT_EQ(destroyed.Count(), 65u);
    EXPECT_EQ(destroyed.threads.count(std::this_thread::get_id()), 1u);
}

TEST(BackgroundRelease, TheDestructorWaitsForTheHelper) {
    CDestroyed destroyed;
    {
        CBackgroundRelease release;
        AddTracked(release, destroyed, 256);
        release.Start();
        release.Start(); // a second Start while the helper runs changes nothing
    }
    EXPECT_EQ(destroyed.Count(), 256u);
}

// The caller goes on with work of its own (allocating, as the log's packing does) while the helper
// frees: the two never share anything but the allocator.
TEST(BackgroundRelease, TheCallerWorksWhileTheHelperFrees) {
    CDestroyed destroyed;
    CBackgroundRelease release;
    AddTracked(release, destroyed, 512);
    release.Start();
    std::vector<std::unique_ptr<std::vector<int>>> own;
    for (int i = 0; i < 512; ++i)
        own.push_back(std::make_unique<std::vector<int>>(1024, i));
    release.Wait();
    EXPECT_EQ(destroyed.Count(), 512u);
    EXPECT_EQ(own.back()->front(), 511);
}

} // namespace
