// A host that gives the stand-in no change notifications (its watcher cannot be made): every name
// is looked up in its folder on the host, with the same answers.
#include <cstdlib>

#include "file_test_support.h"
#include "host_call_faults.h"

TEST_F(FileTest, NamesAreFoundWithoutChangeNotifications) {
    WriteBytes(u"C:\\work\\seen.txt", "x");
    EXPECT_EXIT(
        {
            // In the forked child the watcher is made anew: here it cannot be.
            jxtest::CHostCallFaults none(jxtest::CHostCall::InotifyInit, 1000, EMFILE, true);
            const bool answers = GetFileAttributesW(u"C:\\work\\seen.txt") != INVALID_FILE_ATTRIBUTES &&
                                 GetFileAttributesW(u"C:\\WORK\\SEEN.TXT") != INVALID_FILE_ATTRIBUTES &&
                                 GetFileAttributesW(u"C:\\work\\missing.txt") == INVALID_FILE_ATTRIBUTES &&
                                 none.Left() < 1000;
            std::_Exit(answers ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
