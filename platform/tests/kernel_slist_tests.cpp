// The atomic singly linked list: last in, first out, its depth kept, and pushes and pops of many
// threads losing no entry.
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/interlockedapi.h"

namespace {

struct CItem {
    SLIST_ENTRY entry; // first, so that an entry is its item
    int value = 0;
};

int ValueOf(PSLIST_ENTRY entry) {
    return entry ? reinterpret_cast<CItem*>(entry)->value : -1;
}

} // namespace

TEST(SList, EntriesComeBackLastInFirstOut) {
    SLIST_HEADER head;
    InitializeSListHead(&head);
    CItem items[3];
    for (int i = 0; i < 3; ++i) {
        items[i].value = i;
        EXPECT_EQ(InterlockedPushEntrySList(&head, &items[i].entry), i == 0 ? nullptr : &items[i - 1].entry)
            << "a push returns the entry that was first";
    }
    EXPECT_EQ(QueryDepthSList(&head), 3);
    EXPECT_EQ(ValueOf(InterlockedPopEntrySList(&head)), 2);
    EXPECT_EQ(QueryDepthSList(&head), 2);

    // A flush hands over the rest as one chain and leaves the list empty.
    PSLIST_ENTRY rest = InterlockedFlushSList(&head);
    EXPECT_EQ(ValueOf(rest), 1);
    EXPECT_EQ(ValueOf(rest->Next), 0);
    EXPECT_EQ(rest->Next->Next, nullptr);
    EXPECT_EQ(QueryDepthSList(&head), 0);
    EXPECT_EQ(InterlockedPopEntrySList(&head), nullptr);
    EXPECT_EQ(QueryDepthSList(&head), 0) << "a pop of an empty list changes nothing";
}

TEST(SList, ThreadsPushingAndPoppingLoseNoEntry) {
    constexpr int kThreads = 4, kEach = 2000;
    SLIST_HEADER head;
    InitializeSListHead(&head);
    std::vector<CItem> items(kThreads * kEach);
    std::vector<int> popped(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                InterlockedPushEntrySList(&head, &items[t * kEach + i].entry);
                if (i % 2 && InterlockedPopEntrySList(&head))
                    ++popped[t];
            }
        });
    for (auto& thread : threads)
        thread.join();
    int total = 0;
    for (int count : popped)
        total += count;
    int left = 0;
    for (PSLIST_ENTRY e = InterlockedFlushSList(&head); e; e = e->Next)
        ++left;
    EXPECT_EQ(total + left, kThreads * kEach);
    EXPECT_EQ(total, kThreads * kEach / 2);
}
