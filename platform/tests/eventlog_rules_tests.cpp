// Event sources of the process: which servers and names RegisterEventSourceW takes, what one report
// of ReportEventW leaves in the machine's event log, and what a handle that is gone answers.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxplat/winevt.h"
#include "jxtest/machine_root.h"

// Each server is matched against this machine: none, an empty name, a dot, localhost or the
// machine's own name all give a handle, with any case and with or without leading backslashes. A
// name that only starts with the machine's name, such as JXTEST-PC2, fails as an unavailable
// server. A missing or empty source fails as an invalid parameter even when the server is foreign,
// so the source is judged before the server.
TEST(EventSources, RegisterTakesOnlyANamedSourceOfThisMachine) {
    jxtest::TempMachineRoot root;
    const struct {
        const WCHAR* server;
        const WCHAR* source;
        DWORD error; // ERROR_SUCCESS: a handle
    } cases[] = {
        {nullptr, u"Jx", ERROR_SUCCESS},
        {u"", u"Jx", ERROR_SUCCESS},
        {u".", u"Jx", ERROR_SUCCESS},
        {u"localhost", u"Jx", ERROR_SUCCESS},
        {u"\\\\LocalHost", u"Jx", ERROR_SUCCESS},
        {u"jxtest-pc", u"Jx", ERROR_SUCCESS},
        {u"\\\\JXTEST-PC", u"Jx", ERROR_SUCCESS},
        {u"\\\\Other", u"Jx", RPC_S_SERVER_UNAVAILABLE},
        {u"JXTEST-PC2", u"Jx", RPC_S_SERVER_UNAVAILABLE},
        {nullptr, nullptr, ERROR_INVALID_PARAMETER},
        {nullptr, u"", ERROR_INVALID_PARAMETER},
        {u"\\\\Other", u"", ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        // A null pointer is shown as "(none)", so a failing case names its server and source pair.
        SCOPED_TRACE(jxtext::Utf16ToUtf8(c.server ? c.server : u"(none)") + " / " +
                     jxtext::Utf16ToUtf8(c.source ? c.source : u"(none)"));
        // Clearing the last error first keeps a stale code from passing the comparison on failure.
        SetLastError(ERROR_SUCCESS);
        HANDLE source = RegisterEventSourceW(c.server, c.source);
        // A handle is expected exactly when the case's error is ERROR_SUCCESS, and the last error
        // is compared only when no handle came back.
        EXPECT_EQ(source != nullptr, c.error == ERROR_SUCCESS);
        if (source)
            EXPECT_TRUE(DeregisterEventSource(source));
        else
            EXPECT_EQ(GetLastError(), c.error);
    }
    // A machine whose event log refuses writers.
    jxplat::MachineDescription refusing;
    refusing.faultEventLog = true;
    // Describe applies the switch to the same root, so it holds for the registration that follows.
    root.Describe(refusing);
    SetLastError(ERROR_SUCCESS);
    // Even the local source that succeeded above is now refused.
    EXPECT_EQ(RegisterEventSourceW(nullptr, u"Jx"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

// Only the two successful reports may reach the log, in the order they were made: the refused
// calls and the gone handles must leave no entry behind.
TEST(EventSources, AReportIsOneEntryOfTheLogAndAGoneHandleReportsNothing) {
    jxtest::TempMachineRoot root;
    HANDLE local = RegisterEventSourceW(nullptr, u"JxSetup");
    HANDLE named = RegisterEventSourceW(u"\\\\JXTEST-PC", u"JxOther");
    ASSERT_NE(local, nullptr);
    ASSERT_NE(named, nullptr);
    // The null in the middle must come back as an empty string, and the accented letter must
    // survive the round trip.
    const WCHAR* strings[] = {u"first", nullptr, u"third \u00e9"};
    const BYTE data[3] = {1, 2, 3};
    // The data is cast away from const only because ReportEventW takes a non-const pointer.
    EXPECT_TRUE(ReportEventW(local, EVENTLOG_ERROR_TYPE, 7, 1001, nullptr, 3, sizeof data, strings,
                             const_cast<BYTE*>(data)));
    EXPECT_TRUE(ReportEventW(named, EVENTLOG_WARNING_TYPE, 0, 2, nullptr, 0, 0, nullptr, nullptr));
    // Strings or data named but not given: nothing is written.
    const struct {
        WORD count;
        DWORD dataSize;
        const WCHAR** strings;
        const BYTE* raw;
    } refused[] = {{1, 0, nullptr, nullptr}, {0, 2, nullptr, nullptr}, {1, 2, strings, nullptr}};
    for (const auto& r : refused) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(ReportEventW(local, EVENTLOG_ERROR_TYPE, 0, 3, nullptr, r.count, r.dataSize, r.strings,
                                  const_cast<BYTE*>(r.raw)));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    EXPECT_TRUE(DeregisterEventSource(named));
    // The deregistered handle, once more, and one that never was.
    for (HANDLE gone : {named, reinterpret_cast<HANDLE>(0x1234)}) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(ReportEventW(gone, EVENTLOG_ERROR_TYPE, 0, 4, nullptr, 0, 0, nullptr, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        SetLastError(ERROR_SUCCESS);
        // A second deregistration fails like a report on the gone handle, so a handle can be
        // deregistered once.
        EXPECT_FALSE(DeregisterEventSource(gone));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
    EXPECT_TRUE(DeregisterEventSource(local));

    const std::vector<jxplat::EventLogEntry> entries = jxplat::ReadEventLog();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].source, u"JxSetup");
    // The local source was registered with a null server, and its entry stores that as an empty
    // server, while the named source keeps its server as given.
    EXPECT_EQ(entries[0].server, u"");
    EXPECT_EQ(entries[0].type, EVENTLOG_ERROR_TYPE);
    EXPECT_EQ(entries[0].category, 7);
    EXPECT_EQ(entries[0].eventId, 1001u);
    EXPECT_EQ(entries[0].strings, (std::vector<std::u16string>{u"first", u"", u"third \u00e9"}));
    // Only the size of the data is compared, the three bytes given.
    EXPECT_EQ(entries[0].dataSize, 3u);
    EXPECT_EQ(entries[0].processId, GetCurrentProcessId());
    EXPECT_EQ(entries[1].source, u"JxOther");
    EXPECT_EQ(entries[1].server, u"\\\\JXTEST-PC");
    EXPECT_EQ(entries[1].type, EVENTLOG_WARNING_TYPE);
    EXPECT_EQ(entries[1].eventId, 2u);
    EXPECT_TRUE(entries[1].strings.empty());
}
