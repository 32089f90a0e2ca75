#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "jxpropertybag/SmartObjects.h"
#include "jxpropertybag/SmartPool.h"

namespace {

std::atomic<int> g_Destroyed{0};

class CTarget : public CSmartRefCountEx<CTarget> {
public:
    ~CTarget() override { ++g_Destroyed; }
    int value = 7;
};

// An object with one plain count that tells when it is destroyed.
class CCounted : public CSmartRefCountT<> {
public:
    explicit CCounted(int& destroyed) : m_destroyed(destroyed) {}
    ~CCounted() override { ++m_destroyed; }

private:
    int& m_destroyed;
};

// The release that takes the count to zero destroys the object once; an earlier one keeps it.
TEST(SmartObjects, TheLastReleaseOfAPlainCountDestroysTheObjectOnce) {
    for (const LONG references : {1, 3}) {
        SCOPED_TRACE(references);
        int destroyed = 0;
        auto* object = new CCounted(destroyed);
        for (LONG i = 1; i <= references; ++i)
            EXPECT_EQ(object->AddRef(), i);
        for (LONG left = references - 1; left > 0; --left) {
            EXPECT_EQ(object->Release(), left);
            EXPECT_EQ(destroyed, 0) << "references are still held";
        }
        EXPECT_EQ(object->Release(), 0);
        EXPECT_EQ(destroyed, 1);
    }
}

TEST(SmartObjects, WeakReferenceLocksOnlyALiveTarget) {
    g_Destroyed = 0;
    CSmartPtr<CTarget> strong(new CTarget);
    CWeakPtr<CTarget> weak(strong.Get());
    CSmartPtr<CTarget> locked;
    ASSERT_TRUE(weak.Lock(locked));
    EXPECT_EQ(locked->GetRefCount(), 2);
    locked.Reset();
    strong.Reset();
    EXPECT_EQ(g_Destroyed.load(), 1) << "the last strong reference destroys the object once";
    EXPECT_TRUE(weak.IsExpired());
    EXPECT_FALSE(weak.Lock(locked));
    EXPECT_FALSE(locked);
}

// A weak reference to nothing is expired and locks nothing; the weak object itself hands out strong
// references through its interface only while the target lives.
TEST(SmartObjects, AnEmptyWeakReferenceAndTheWeakObjectsOwnLock) {
    CWeakPtr<CTarget> none;
    EXPECT_TRUE(none.IsExpired());
    CSmartPtr<CTarget> locked(new CTarget);
    EXPECT_FALSE(none.Lock(locked));
    EXPECT_FALSE(locked) << "a failed lock leaves no reference";
    CWeakPtr<CTarget> nothing(static_cast<CTarget*>(nullptr));
    EXPECT_TRUE(nothing.IsExpired());

    g_Destroyed = 0;
    CSmartPtr<CTarget> strong(new CTarget);
    CSmartPtr<CWeakPointerImpl<CTarget>> weak;
    strong->GetWeakObject(weak);
    IWeakObjectRef& object = *weak.Get();
    CSmartPtr<ISmartRefCount> any;
    ASSERT_TRUE(object.Lock(any));
    EXPECT_EQ(strong->GetRefCount(), 2);
    EXPECT_FALSE(object.IsExpired());
    any.Reset();
    strong.Reset();
    EXPECT_EQ(g_Destroyed.load(), 1);
    EXPECT_TRUE(object.IsExpired());
    EXPECT_FALSE(object.Lock(any));
    EXPECT_FALSE(any);
}

// An object kept past its last reference (a pool does that) gets a new weak object when it is
// used again: the weak references of its earlier life stay expired, new ones lock it. A live object
// keeps the weak object it has.
class CKept : public CSmartRefCountEx<CKept> {
public:
    void OnFinalRelease() override { ++finalReleases; }
    int finalReleases = 0;
};

TEST(SmartObjects, AnObjectUsedAgainGetsAFreshWeakObject) {
    auto* kept = new CKept;
    CSmartPtr<CKept> strong(kept);
    CWeakPtr<CKept> earlier(kept);
    strong.Reset();
    EXPECT_EQ(kept->finalReleases, 1);
    EXPECT_TRUE(earlier.IsExpired());
    kept->EnsureWeakObject();
    strong = CSmartPtr<CKept>(kept);
    EXPECT_EQ(kept->GetRefCount(), 1);
    CWeakPtr<CKept> later(kept);
    CSmartPtr<CKept> locked;
    EXPECT_FALSE(earlier.Lock(locked));
    kept->EnsureWeakObject(); // live: nothing changes
    ASSERT_TRUE(later.Lock(locked));
    EXPECT_EQ(kept->GetRefCount(), 2) << "the lock counts on the object's one weak object";
    locked.Reset();
    strong.Reset();
    EXPECT_EQ(kept->finalReleases, 2);
    delete kept;
}

// A writer that only tries does not enter while a reader is inside, and leaves the lock free for
// the reader's exit; with no reader it enters.
TEST(SmartObjects, AWriterThatOnlyTriesWaitsForNoReader) {
    WeakSpinLock lock;
    lock.EnterReader();
    const bool entered = lock.EnterWriter(true);
    EXPECT_FALSE(entered) << "a reader is inside";
    if (entered)
        lock.LeaveWriter();
    lock.LeaveReader();
    ASSERT_TRUE(lock.EnterWriter(true));
    lock.LeaveWriter();
    lock.EnterReader(); // the lock is free again
    lock.LeaveReader();
}

// Who may enter while the lock is held by another thread: nobody while a writer is inside, no
// (waiting) writer while a reader is inside. Each gets in once the holder leaves.
TEST(SmartObjects, AHeldLockKeepsOtherThreadsOutUntilItIsLeft) {
    enum class Holder { Writer, Reader };
    enum class Comer { Reader, TryingWriter, Writer };
    struct Case {
        Holder holder;
        Comer comer;
    };
    for (const Case c : {Case{Holder::Writer, Comer::Reader}, Case{Holder::Writer, Comer::TryingWriter},
                         Case{Holder::Reader, Comer::Writer}}) {
        SCOPED_TRACE(static_cast<int>(c.holder) * 10 + static_cast<int>(c.comer));
        WeakSpinLock lock;
        if (c.holder == Holder::Writer)
            ASSERT_TRUE(lock.EnterWriter());
        else
            lock.EnterReader();
        std::atomic<bool> started{false};
        std::atomic<bool> entered{false};
        std::thread other([&] {
            started = true;
            if (c.comer == Comer::Reader) {
                lock.EnterReader();
                entered = true;
                lock.LeaveReader();
            } else {
                EXPECT_TRUE(lock.EnterWriter(c.comer == Comer::TryingWriter));
                entered = true;
                lock.LeaveWriter();
            }
        });
        while (!started.load())
            std::this_thread::yield();
        // The other thread runs meanwhile; however often it gets the processor, it stays out.
        for (int i = 0; i < 20000 && !entered.load(); ++i)
            std::this_thread::yield();
        EXPECT_FALSE(entered.load()) << "entered while the lock was held";
        if (c.holder == Holder::Writer)
            lock.LeaveWriter();
        else
            lock.LeaveReader();
        other.join();
        EXPECT_TRUE(entered.load());
    }
}

// Lockers race the final release: every lock either yields a live object or fails.
TEST(SmartObjects, LockingWhileTheLastReferenceGoesNeverYieldsADyingObject) {
    for (int round = 0; round < 200; ++round) {
        g_Destroyed = 0;
        auto* target = new CTarget;
        CSmartPtr<CTarget> strong(target);
        CWeakPtr<CTarget> weak(target);
        std::atomic<bool> go{false};
        std::atomic<int> badValues{0};
        std::vector<std::thread> lockers;
        for (int t = 0; t < 3; ++t)
            lockers.emplace_back([&] {
                while (!go.load()) {
                }
                for (int i = 0; i < 50; ++i) {
                    CSmartPtr<CTarget> got;
                    if (weak.Lock(got) && got->value != 7)
                        ++badValues;
                }
            });
        go = true;
        strong.Reset();
        for (std::thread& t : lockers)
            t.join();
        EXPECT_EQ(badValues.load(), 0);
        EXPECT_EQ(g_Destroyed.load(), 1);
        EXPECT_TRUE(weak.IsExpired());
    }
}

// An object with weak references is a single reference (which a pool asks before it keeps one)
// only while one holder holds it.
TEST(SmartObjects, AnObjectWithWeakReferencesKnowsWhenOneHolderHoldsIt) {
    CSmartPtr<CTarget> first(new CTarget);
    EXPECT_TRUE(first->IsSingleReference());
    CSmartPtr<CTarget> second = first;
    EXPECT_FALSE(first->IsSingleReference());
    second = CSmartPtr<CTarget>();
    EXPECT_TRUE(first->IsSingleReference());
}

TEST(SmartObjects, HandleHolderClosesOnlyARealHandle) {
    { CSmartHandle none(nullptr); }
    { CSmartHandle invalid; }
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    {
        CSmartHandle holder(event);
        EXPECT_EQ(holder.Get(), event);
    }
    EXPECT_FALSE(SetEvent(event)) << "the holder closed its handle";
}

TEST(SmartObjects, PropertyValueFreesWhatItOwns) {
    SmartPropertyValue text;
    text.Value().vt = VT_BSTR;
    text.Value().bstrVal = SysAllocString(u"abc"); // freed by the holder (LeakSanitizer would see it)
    SmartPropertyValue number;
    number.Value().vt = VT_I4;
    number.Value().lVal = 5;
    number.Clear();
    EXPECT_EQ(number.Value().vt, VT_EMPTY);
    EXPECT_TRUE(SmartPropertyValue::IsPlainType(VT_I4));
    EXPECT_FALSE(SmartPropertyValue::IsPlainType(VT_BSTR));
    EXPECT_FALSE(SmartPropertyValue::IsPlainType(VT_UNKNOWN));
}

using CTestPool = SmartPoolAllocator<SmartPropertyValue, 4>;

TEST(SmartPool, PoolsOnlySingleReferencesBelowItsCap) {
    CTestPool& pool = CTestPool::Instance();
    pool.Flush();
    CSmartPtr<SmartPropertyValue> a;
    pool.Allocate(a);
    a->Value().vt = VT_BSTR;
    a->Value().bstrVal = SysAllocString(u"x");
    CSmartPtr<SmartPropertyValue> other = a; // another holder
    pool.Free(a.Detach());
    EXPECT_EQ(pool.PooledCount(), 0) << "a value another holder references is not pooled";
    EXPECT_EQ(other->GetRefCount(), 1);
    pool.Free(other.Detach());
    EXPECT_EQ(pool.PooledCount(), 1);
    CSmartPtr<SmartPropertyValue> again;
    pool.Allocate(again);
    EXPECT_EQ(again->Value().vt, VT_EMPTY) << "a pooled value comes back cleared";
    EXPECT_EQ(again->GetRefCount(), 1);
    EXPECT_EQ(pool.PooledCount(), 0);

    std::vector<SmartPropertyValue*> many;
    for (int i = 0; i < 6; ++i) {
        CSmartPtr<SmartPropertyValue> v;
        pool.Allocate(v);
        many.push_back(v.Detach());
    }
    for (SmartPropertyValue* v : many)
        pool.Free(v);
    EXPECT_EQ(pool.PooledCount(), 4) << "beyond the cap values are destroyed";
    pool.Free(again.Detach());
    pool.Flush();
    EXPECT_EQ(pool.PooledCount(), 0);
}

// A copied holder shares the value: the copy's end gives back only its own reference, and an
// assignment lets go of the value held before.
TEST(SmartPool, ACopiedHolderSharesTheValueItHolds) {
    CTestPool& pool = CTestPool::Instance();
    pool.Flush();
    using CHolder = CSmartPointerItem<SmartPropertyValue, CTestPool>;
    CHolder held;
    held.Ensure()->Value().vt = VT_I4;
    held.Get()->Value().lVal = 5;
    {
        CHolder copy(held);
        EXPECT_EQ(copy.Get(), held.Get());
        EXPECT_EQ(held.Get()->GetRefCount(), 2);
    }
    EXPECT_EQ(pool.PooledCount(), 0) << "the value still had its first holder";
    ASSERT_EQ(held.Get()->Value().vt, VT_I4);
    EXPECT_EQ(held.Get()->Value().lVal, 5);
    CHolder other;
    other.Ensure()->Value().vt = VT_I4;
    other = held;
    EXPECT_EQ(pool.PooledCount(), 1) << "the value the assignment replaced went back";
    EXPECT_EQ(other.Get(), held.Get());
    EXPECT_EQ(held.Get()->GetRefCount(), 2);
    CHolder empty;
    CHolder none(empty);
    EXPECT_EQ(none.Get(), nullptr);
    other.Reset();
    held.Reset();
    EXPECT_EQ(pool.PooledCount(), 2);
    pool.Flush();
}

// A block pool hands out only blocks of its own size: a block of its size comes back from it, a block
// of another size goes back to the system and never comes out for the pool's size.
TEST(SmartPool, ABlockOfAnotherSizeNeverEntersABlockPool) {
    const size_t own = sizeof(CWeakPointerImpl<CTarget>);
    void* block = AllocatePooledBlock(own, kPoolWeakObjects, 1000);
    FreePooledBlock(block, own, kPoolWeakObjects, 1000);
    void* again = AllocatePooledBlock(own, kPoolWeakObjects, 1000);
    EXPECT_EQ(again, block);
    const size_t large = size_t{1} << 20; // far from the pool's size, and mapped on its own
    void* big = AllocatePooledBlock(large, kPoolWeakObjects, 1000);
    FreePooledBlock(big, large, kPoolWeakObjects, 1000);
    void* next = AllocatePooledBlock(own, kPoolWeakObjects, 1000);
    EXPECT_NE(next, big);
    FreePooledBlock(next, own, kPoolWeakObjects, 1000);
    FreePooledBlock(again, own, kPoolWeakObjects, 1000);
}

// A block of the pool's size given back stays in the pool: an allocation of the system in between
// never gets it, and the pool gives it out next.
TEST(SmartPool, ABlockGivenBackIsKeptByItsPool) {
    const size_t own = sizeof(CWeakPointerImpl<CTarget>);
    const LONG cap = LONG{1} << 30; // room, whatever earlier tests left in the pool
    void* block = AllocatePooledBlock(own, kPoolWeakObjects, cap);
    FreePooledBlock(block, own, kPoolWeakObjects, cap);
    void* system = std::malloc(own);
    void* again = AllocatePooledBlock(own, kPoolWeakObjects, cap);
    EXPECT_EQ(again, block);
    EXPECT_NE(system, block);
    FreePooledBlock(again, own, kPoolWeakObjects, cap);
    std::free(system);
}

// Many threads take and give back values at once; the pool never hands one object to two holders.
TEST(SmartPool, StressOfManyThreads) {
    using CStressPool = SmartPoolAllocator<SmartPropertyValue, 512>;
    std::atomic<int> shared{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                CSmartPtr<SmartPropertyValue> v;
                CStressPool::Instance().Allocate(v);
                if (v->GetRefCount() != 1 || v->Value().vt != VT_EMPTY)
                    ++shared;
                v->Value().vt = VT_I4;
                v->Value().lVal = t;
                std::this_thread::yield();
                if (v->Value().lVal != t)
                    ++shared;
                CStressPool::Instance().Free(v.Detach());
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(shared.load(), 0);
    CStressPool::Instance().Flush();
}

} // namespace
