// The restore service: a point begins, ends kept or cancelled, and is removed, each step checked
// against what the record file holds; the library exists only where the machine has the service.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/machine.h"
#include "jxplat/srrestoreptapi.h"
#include "jxtest/machine_root.h"

#include "descriptor_zero.h"

namespace {

class RestorePoints : public ::testing::Test {
protected:
    void SetUp() override {
        jxplat::MachineDescription machine;
        machine.systemRestore = true;
        m_Root.Describe(machine);
        HMODULE library = LoadLibraryW(u"SrClient.dll");
        ASSERT_NE(library, nullptr);
        m_Set = reinterpret_cast<PFN_SRSetRestorePointW>(GetProcAddress(library, "SRSetRestorePointW"));
        m_Remove =
            reinterpret_cast<PFN_SRRemoveRestorePoint>(GetProcAddress(library, "SRRemoveRestorePoint"));
        ASSERT_NE(m_Set, nullptr);
        ASSERT_NE(m_Remove, nullptr);
    }

    // A begin with the description; the sequence number, or 0 with the error in *error.
    LONGLONG Begin(const std::u16string& description, DWORD* error = nullptr) {
        RESTOREPOINTINFOW request = {BEGIN_SYSTEM_CHANGE, APPLICATION_INSTALL, 0, {}};
        description.copy(request.szDescription, MAX_DESC_W);
        STATEMGRSTATUS status = {0xDEAD, 77};
        const BOOL done = m_Set(&request, &status);
        if (error)
            *error = status.nStatus;
        EXPECT_EQ(done != FALSE, status.nStatus == ERROR_SUCCESS);
        return done ? status.llSequenceNumber : 0;
    }

    DWORD End(LONGLONG sequence, DWORD type) {
        RESTOREPOINTINFOW request = {END_SYSTEM_CHANGE, type, sequence, {}};
        STATEMGRSTATUS status = {0xDEAD, 0};
        const BOOL done = m_Set(&request, &status);
        EXPECT_EQ(done != FALSE, status.nStatus == ERROR_SUCCESS);
        if (done)
            EXPECT_EQ(status.llSequenceNumber, sequence);
        return status.nStatus;
    }

    // The points as "sequence state description" lines.
    static std::vector<std::string> Points() {
        std::vector<std::string> lines;
        for (const auto& point : jxplat::ReadRestorePoints())
            lines.push_back(std::to_string(point.sequence) + " " + point.state + " " +
                            std::string(point.description.begin(), point.description.end()));
        return lines;
    }

    jxtest::TempMachineRoot m_Root;
    PFN_SRSetRestorePointW m_Set = nullptr;
    PFN_SRRemoveRestorePoint m_Remove = nullptr;
};

} // namespace

// Points are numbered on from the last; an end keeps or cancels an open point only; a removal takes
// a kept or open point once, never a cancelled one.
TEST_F(RestorePoints, APointBeginsEndsAndIsRemovedOnce) {
    EXPECT_TRUE(Points().empty());
    const LONGLONG first = Begin(u"Installing Jx");
    const LONGLONG second = Begin(u"Installing Jx Tools");
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    EXPECT_EQ(End(first, APPLICATION_INSTALL), ERROR_SUCCESS);
    EXPECT_EQ(End(first, APPLICATION_INSTALL), ERROR_INVALID_DATA) << "ended already";
    EXPECT_EQ(End(second, CANCELLED_OPERATION), ERROR_SUCCESS);
    EXPECT_EQ(End(9, APPLICATION_INSTALL), ERROR_INVALID_DATA) << "no such point";
    const LONGLONG third = Begin(u"open");
    EXPECT_EQ(third, 3);
    EXPECT_EQ(Points(), (std::vector<std::string>{"1 kept Installing Jx", "2 cancelled Installing Jx Tools",
                                                  "3 open open"}));

    EXPECT_EQ(m_Remove(2), static_cast<DWORD>(ERROR_INVALID_DATA)) << "a cancelled point is gone already";
    EXPECT_EQ(m_Remove(1), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(m_Remove(1), static_cast<DWORD>(ERROR_INVALID_DATA)) << "removed already";
    EXPECT_EQ(m_Remove(3), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(m_Remove(4), static_cast<DWORD>(ERROR_INVALID_DATA));
    EXPECT_EQ(End(3, APPLICATION_INSTALL), ERROR_INVALID_DATA) << "a removed point cannot end";
    EXPECT_EQ(Points(), (std::vector<std::string>{"1 removed Installing Jx",
                                                  "2 cancelled Installing Jx Tools", "3 removed open"}));
    EXPECT_EQ(Begin(u"next"), 4);
}

// A request of no known event, a description without its zero, missing records and the machine's
// fault of each step are refused and leave no point behind.
TEST_F(RestorePoints, RefusedRequestsLeaveNoPoint) {
    DWORD error = 0;
    EXPECT_EQ(Begin(std::u16string(MAX_DESC_W, u'x'), &error), 0);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_DATA));
    EXPECT_EQ(Begin(std::u16string(MAX_DESC_W - 1, u'y')), 1) << "the longest description with its zero";
    // A full description is refused also when more text follows the request in memory: the count
    // stops at the record's end.
    struct {
        RESTOREPOINTINFOW request;
        WCHAR beyond[8];
    } block = {{BEGIN_SYSTEM_CHANGE, APPLICATION_INSTALL, 0, {}}, {}};
    std::fill(std::begin(block.request.szDescription), std::end(block.request.szDescription), u'x');
    std::fill(std::begin(block.beyond), std::end(block.beyond), u'z');
    STATEMGRSTATUS begun = {};
    EXPECT_FALSE(m_Set(&block.request, &begun));
    EXPECT_EQ(begun.nStatus, static_cast<DWORD>(ERROR_INVALID_DATA));

    RESTOREPOINTINFOW request = {END_SYSTEM_CHANGE + 1, APPLICATION_INSTALL, 1, {}};
    STATEMGRSTATUS status = {};
    EXPECT_FALSE(m_Set(&request, &status));
    EXPECT_EQ(status.nStatus, static_cast<DWORD>(ERROR_INVALID_DATA));
    EXPECT_FALSE(m_Set(nullptr, &status));
    EXPECT_EQ(status.nStatus, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(m_Set(&request, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    for (const char* fault : {"begin", "end"}) {
        SCOPED_TRACE(fault);
        jxplat::MachineDescription machine;
        machine.systemRestore = true;
        machine.faultSystemRestore = fault;
        m_Root.Describe(machine);
        const bool beginFails = std::string(fault) == "begin";
        const LONGLONG open = Begin(u"faulty", &error);
        EXPECT_EQ(open == 0, beginFails);
        if (beginFails)
            EXPECT_EQ(error, static_cast<DWORD>(ERROR_SERVICE_DISABLED));
        else
            EXPECT_EQ(End(open, APPLICATION_INSTALL), static_cast<DWORD>(ERROR_SERVICE_DISABLED));
    }
    EXPECT_EQ(Points().size(), 2u) << "one point of the long description, one of the fault of the end";
}

// A process without standard input gets descriptor 0 for the record: a call gives it back all the
// same, so that the next call takes the record.
TEST_F(RestorePoints, ARecordOpenedAsDescriptorZeroIsGivenBack) {
    std::future<DWORD> ended;
    {
        CFreeDescriptorZero zero;
        ended = std::async(std::launch::async, [this] {
            const LONGLONG open = Begin(u"zero");
            return open == 1 ? End(open, APPLICATION_INSTALL) : static_cast<DWORD>(ERROR_GEN_FAILURE);
        });
        EXPECT_EQ(ended.wait_for(std::chrono::seconds(20)), std::future_status::ready)
            << "the begin kept the record from the end";
    } // a kept record goes with descriptor 0 here, and a waiting end goes on
    EXPECT_EQ(ended.get(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(Points(), (std::vector<std::string>{"1 kept zero"}));
}

// Lines of the record that are not a point's change are passed over.
TEST_F(RestorePoints, ForeignLinesOfTheRecordArePassedOver) {
    ASSERT_EQ(Begin(u"first"), 1);
    std::ofstream(jxplat::MachinePath("restorepoints.jsonl"), std::ios::app)
        << "not json\n{\"event\": \"begin\"}\n{\"sequence\": 5}\n[1, 2]\n";
    EXPECT_EQ(Points(), std::vector<std::string>{"1 open first"});
    EXPECT_EQ(Begin(u"second"), 2);
}

// Without the service the library is missing.
TEST(RestoreService, WithoutTheServiceTheLibraryIsMissing) {
    jxtest::TempMachineRoot root;
    EXPECT_EQ(LoadLibraryW(u"SrClient.dll"), nullptr);
    EXPECT_TRUE(jxplat::ReadRestorePoints().empty());
}
