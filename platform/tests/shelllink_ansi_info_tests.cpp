// A link info of the older layout, whose header holds only the offsets of the single-byte path and
// suffix: the target is the path followed by the suffix, each ending with a zero inside the link
// info; a header or a size out of their bounds makes the file no link.
#include "shelllink_rules_support.h"

namespace {

struct CAnsiInfo {
    uint32_t flags = 0x01; // a volume and a local base path
    uint32_t headerField = 0x1C;
    uint32_t pathAt = 0; // 0: right after the volume
    bool noPathOffset = false;
    bool bare = false;    // the header alone, nothing after it
    uint32_t shorter = 0; // bytes the size field leaves off the end
    std::string path = "C:\\work\\";
    std::string suffix = "app.exe";
};

std::string InfoBytes(const CAnsiInfo& info) {
    const std::string volume = LinkU32(0x11) + LinkU32(3) + LinkU32(0) + LinkU32(0x10) + std::string(1, '\0');
    const uint32_t volumeAt = 0x1C;
    const uint32_t pathAt = volumeAt + static_cast<uint32_t>(volume.size());
    const uint32_t suffixAt = pathAt + static_cast<uint32_t>(info.path.size()) + 1;
    const std::string tail =
        info.bare ? std::string()
                  : volume + info.path + std::string(1, '\0') + info.suffix + std::string(1, '\0');
    const uint32_t size = 0x1C + static_cast<uint32_t>(tail.size()) - info.shorter;
    return LinkU32(size) + LinkU32(info.headerField) + LinkU32(info.flags) +
           LinkU32(info.bare ? 0 : volumeAt) +
           LinkU32(info.bare || info.noPathOffset ? 0 : (info.pathAt ? info.pathAt : pathAt)) + LinkU32(0) +
           LinkU32(info.bare ? 0 : suffixAt) + tail;
}

} // namespace

TEST_F(ShellLinkRules, ALinkInfoWithSingleByteOffsetsOnlyNamesItsTargetByThem) {
    ASSERT_EQ(m_link->SetPath(u"C:\\work\\other.exe"), S_OK);
    ASSERT_EQ(m_file->Save(u"C:\\work\\plain.lnk", TRUE), S_OK);
    std::string head = ReadBytes(u"C:\\work\\plain.lnk").substr(0, 76);
    head.replace(20, 4, LinkU32(0x82)); // a link info, Unicode texts
    const auto with = [](auto change) {
        CAnsiInfo info;
        change(info);
        return info;
    };
    const uint32_t fullSize = static_cast<uint32_t>(InfoBytes(CAnsiInfo{}).size());
    const HRESULT bad = HRESULT_FROM_WIN32(ERROR_BAD_FORMAT);
    const struct {
        const char* name;
        CAnsiInfo info;
        HRESULT expected;
        std::u16string target;
    } rows[] = {
        {"path and suffix", CAnsiInfo{}, S_OK, u"C:\\work\\app.exe"},
        {"a network link: the suffix only", with([](CAnsiInfo& i) { i.flags = 0x02; }), S_OK, u"app.exe"},
        {"neither a local path nor a network link", with([](CAnsiInfo& i) { i.flags = 0; }), S_OK, u""},
        {"no path offset", with([](CAnsiInfo& i) { i.noPathOffset = true; }), S_OK, u"app.exe"},
        {"a header of the smallest size only", with([](CAnsiInfo& i) {
             i.bare = true;
             i.flags = 0;
         }),
         S_OK, u""},
        {"a suffix whose zero lies past the link info", with([](CAnsiInfo& i) { i.shorter = 1; }), bad, u""},
        {"a path offset at the end of the link info", with([&](CAnsiInfo& i) { i.pathAt = fullSize; }), bad,
         u""},
        {"a header below the smallest size", with([](CAnsiInfo& i) { i.headerField = 0x1B; }), bad, u""},
        {"a header larger than the link info", with([&](CAnsiInfo& i) { i.headerField = fullSize + 1; }), bad,
         u""},
        {"a link info smaller than its header", with([](CAnsiInfo& i) {
             i.bare = true;
             i.shorter = 1;
         }),
         bad, u""},
    };
    for (const auto& row : rows) {
        ASSERT_EQ(m_link->SetPath(u"C:\\work\\other.exe"), S_OK);
        WriteBytes(u"C:\\work\\old.lnk", head + InfoBytes(row.info) + LinkU32(0));
        EXPECT_EQ(m_file->Load(u"C:\\work\\old.lnk", STGM_READ), row.expected) << row.name;
        WCHAR text[MAX_PATH] = {u'x'};
        m_link->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH);
        EXPECT_EQ(std::u16string(text), row.expected == S_OK ? row.target : u"C:\\work\\other.exe")
            << row.name;
    }
}
