// The COM reference count of the package store's objects: QueryInterface answers IUnknown and the
// object's interface (each answer a reference of its own), and the last Release alone destroys it.
#include <gtest/gtest.h>

#include "jxvfs/CCOMRefCount.h"

namespace {

struct ITestCounted : IUnknown {};
const IID IID_ITestCounted = {0x5A3E9C21, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x42}};

} // namespace

template <> const IID& InterfaceIdOf<ITestCounted>() {
    return IID_ITestCounted;
}

namespace {

class CCounted : public CCOMRefCount<ITestCounted> {
public:
    explicit CCounted(int& destroyed) : m_destroyed(destroyed) {}
    ~CCounted() override { ++m_destroyed; }

private:
    int& m_destroyed;
};

TEST(ComRefCount, EachAnswerIsAReferenceAndTheLastReleaseDestroys) {
    int destroyed = 0;
    auto* object = new CCounted(destroyed);
    struct {
        const IID* iid;
        HRESULT result;
    } rows[] = {
        {&IID_IUnknown, S_OK},
        {&IID_ITestCounted, S_OK},
        {&IID_IStream, E_NOINTERFACE},
    };
    ULONG references = 1;
    for (const auto& row : rows) {
        void* answer = &destroyed;
        EXPECT_EQ(object->QueryInterface(*row.iid, &answer), row.result);
        EXPECT_EQ(answer, row.result == S_OK ? static_cast<ITestCounted*>(object) : nullptr);
        references += row.result == S_OK ? 1 : 0;
    }
    EXPECT_EQ(object->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(object->AddRef(), references + 1);
    for (ULONG left = references + 1; left-- > 1;) {
        EXPECT_EQ(object->Release(), left);
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(object->Release(), 0u);
    EXPECT_EQ(destroyed, 1);
}

} // namespace
