/*
 * Tests the debug trace. The engine trace's level is read from the registry, and the base
 * library's trace shows a call only when the call's threshold is below the level. Each shown line
 * carries the thread id, a library prefix and the caller's name. Long messages are cut.
 * CapturedTrace stores each string sent to the debug output while it exists, so every test reads
 * only what its own calls wrote.
 */
#include <gtest/gtest.h>

#include "jxbase/reg.h"
#include "jxbase/trace.h"
#include "jxplat/text.h"
#include "jxtest/machine_root.h"

namespace {

class CapturedTrace {
public:
    CapturedTrace() {
        jxplat::SetDebugOutputCapture(
            [this](std::u16string_view t) { m_lines.push_back(std::u16string(t)); });
    }
    ~CapturedTrace() { jxplat::SetDebugOutputCapture(nullptr); }
    std::vector<std::u16string> m_lines;
};

TEST(DebugTrace, EngineLevelComesFromTheRegistry) {
    jxtest::TempMachineRoot root;
    // A known level lets the test see that ReadDebugLevel leaves it alone when the key is missing.
    g_JxSetupEngineLibDebugLevel = 7;
    ReadDebugLevel(); // no key: the level stays
    EXPECT_EQ(g_JxSetupEngineLibDebugLevel, 7);

    CReg::PutStringToRegistry(HKEY_LOCAL_MACHINE, u"Software\\Tolvane\\JxSetupEngine", u"Other", u"",
                              CRegStringType::Sz, 0);
    ReadDebugLevel(); // key without the value: 0
    EXPECT_EQ(g_JxSetupEngineLibDebugLevel, 0);
    {
        CapturedTrace trace;
        // At level 0 even threshold 0 is hidden, because a call shows only when its threshold is
        // below the level.
        JX_ENGINE_TRACE(0, u"JxSetup::Data::Test", u"hidden %d\n", 1);
        EXPECT_TRUE(trace.m_lines.empty());
    }

    CReg::PutIntToRegistry(HKEY_LOCAL_MACHINE, u"Software\\Tolvane\\JxSetupEngine", u"DebugLevel", 4, 0);
    ReadDebugLevel();
    EXPECT_EQ(g_JxSetupEngineLibDebugLevel, 4);
    CapturedTrace trace;
    // At level 4, threshold 3 is shown and threshold 4 is not, so exactly one line is captured.
    JX_ENGINE_TRACE(3, u"JxSetup::Data::Test", u"=> shown %s\n", u"text");
    JX_ENGINE_TRACE(4, u"JxSetup::Data::Test", u"hidden\n");
    ASSERT_EQ(trace.m_lines.size(), 1u);
    std::u16string expected = u"(" + jxtext::ToText(GetCurrentThreadId()) +
                              u") JxSetupEngineLib: JxSetup::Data::Test(): => shown text\n";
    EXPECT_EQ(trace.m_lines[0], expected);
    // Puts the global back to 0 so that later tests do not see this level.
    g_JxSetupEngineLibDebugLevel = 0;
}

// The base library's trace shows a call only when its level is above the call's threshold. The level
// is read once a process, so the test takes it as it is.
TEST(DebugTrace, BaseLibraryTraceShowsOnlyCallsBelowItsLevel) {
    jxtest::TempMachineRoot root;
    const int level = QrvDebugLevel();
    CapturedTrace trace;
    // Threshold equal to the level is hidden, one below it is shown, whatever the level happens to
    // be.
    JX_QRV_TRACE(level, u"Jx::Test", u"hidden\n");
    JX_QRV_TRACE(level - 1, u"Jx::Test", u"=> shown %s\n", u"text");
    ASSERT_EQ(trace.m_lines.size(), 1u);
    EXPECT_EQ(trace.m_lines[0],
              u"(" + jxtext::ToText(GetCurrentThreadId()) + u") Qrv: Jx::Test(): => shown text\n");
}

TEST(DebugTrace, LongMessagesAreCutTo4095Characters) {
    jxtest::TempMachineRoot root;
    CapturedTrace trace;
    std::u16string longText(5000, u'a');
    DebugTrace(u"%s", longText.c_str());
    ASSERT_EQ(trace.m_lines.size(), 1u);
    // One line of 5000 characters comes out as one line of 4095.
    EXPECT_EQ(trace.m_lines[0], std::u16string(4095, u'a'));
}

} // namespace
