// The lines a log writer keeps before its file opens: up to 256 K characters (a line that fills the
// room exactly still fits), the rest only counted, and nothing once the writer took them.
#include <gtest/gtest.h>

#include <string>

#include "JxLog_Early.h"

namespace JxSetup::Data {
namespace {

constexpr size_t kRoom = 256 * 1024;

TEST(LogEarly, LinesAreKeptUntilTheRoomIsFullThenCounted) {
    // The writer is only a key: a distinct address that is never used as a writer.
    static const int kWriter = 0;
    const JxLog* writer = reinterpret_cast<const JxLog*>(&kWriter);
    _early_Forget(writer);

    const std::u16string first(kRoom - 10, u'a');
    _early_Keep(writer, first);
    _early_Keep(writer, std::u16string(10, u'b')); // fills the room exactly
    _early_Keep(writer, u"c");                     // one character too many
    size_t dropped = 99;
    const std::u16string taken = _early_Take(writer, dropped);
    EXPECT_EQ(taken.size(), kRoom);
    EXPECT_TRUE(taken == first + std::u16string(10, u'b')) << "the lines in their order, nothing else";
    EXPECT_EQ(dropped, 1u);

    _early_Keep(writer, u"late");
    EXPECT_EQ(_early_Take(writer, dropped), u"") << "a writer that took its lines keeps no more";
    EXPECT_EQ(dropped, 0u);
    _early_Forget(writer);
}

} // namespace
} // namespace JxSetup::Data
