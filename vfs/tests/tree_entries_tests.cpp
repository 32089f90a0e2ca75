#include <vector>

#include <gtest/gtest.h>

#include "jxplat/text.h"
#include "jxvfs/InternalPackage.h"
#include "jxvfs/InternalPackageFile.h"
#include "jxvfs/PackageChildIndex.h"
#include "jxvfs/container/PackageFormat.h"

namespace {

META_NODE FileNode(const std::u16string& name, ULONGLONG time, DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
    META_NODE node;
    node.name = name;
    node.size = 10;
    node.checksum = 0x1234;
    node.dataOffset = 100;
    node.lastWrite = FILETIME{static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
    node.attributes = attributes;
    return node;
}

std::shared_ptr<InternalPackageFile> MakeFile(const std::u16string& name, ULONGLONG time) {
    return InternalPackageFile::Create(FileNode(name, time), jxpkg::kSetupPackageWord, 1000, nullptr);
}

META_TAG Tag(BYTE key, std::vector<BYTE> bytes) {
    META_TAG tag;
    tag.key = key;
    tag.length = static_cast<BYTE>(bytes.size());
    tag.bytes = bytes;
    if (tag.length == 4)
        tag.value = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<DWORD>(bytes[3]) << 24;
    return tag;
}

// The child of that name as the ordered map's rule decides it: the one whose key neither orders
// before nor after the name.
std::shared_ptr<InternalPackageObjBase> ChildByOrder(const InternalPackageDir& directory,
                                                     std::u16string_view name) {
    const PackageNameLess less;
    for (const auto& [key, child] : directory.GetChildren())
        if (!less(key, name) && !less(name, key))
            return child;
    return nullptr;
}

// Every probe finds in the directory what the order's rule finds (a child, or nothing).
void ExpectLookupsFollowTheOrder(const InternalPackageDir& directory,
                                 const std::vector<std::u16string>& probes, const char* stage) {
    for (const auto& probe : probes)
        ASSERT_EQ(directory.FindChild(probe), ChildByOrder(directory, probe))
            << stage << ", " << directory.GetChildren().size() << " children, " << jxtext::Utf16ToUtf8(probe);
}

} // namespace

TEST(PackageTree, FileClashesFollowTheScanMode) {
    struct {
        int mode;
        ULONGLONG presentTime, newTime;
        bool replaced;
    } rows[] = {
        {0, 10, 20, true},  {0, 20, 10, false}, {0, 10, 10, false}, // mode 0: only a strictly older one goes
        {1, 10, 20, false}, {2, 20, 10, true},
    };
    for (const auto& row : rows) {
        auto directory = std::make_shared<InternalPackageDir>(u"d");
        auto present = MakeFile(u"File.txt", row.presentTime);
        auto incoming = MakeFile(u"FILE.TXT", row.newTime);
        ASSERT_TRUE(directory->AddFile(present, row.mode));
        EXPECT_EQ(directory->AddFile(incoming, row.mode), row.replaced) << row.mode;
        EXPECT_EQ(directory->FindChild(u"file.txt"), row.replaced ? incoming : present);
        EXPECT_EQ(directory->GetChildren().size(), 1u);
        // The key keeps the name the entry was first added under, also once the replaced file is
        // gone; a third file of the same text replaces the second one under that key.
        const std::weak_ptr<InternalPackageFile> gone = row.replaced ? present : incoming;
        (row.replaced ? present : incoming).reset();
        EXPECT_TRUE(gone.expired());
        EXPECT_EQ(directory->GetChildren().begin()->first, u"File.txt");
        auto third = MakeFile(u"File.txt", 30);
        EXPECT_EQ(directory->AddFile(third, 2), true);
        third.reset();
        directory->AddFile(MakeFile(u"file.TXT", 40), 2);
        EXPECT_EQ(directory->GetChildren().begin()->first, u"File.txt");
        EXPECT_EQ(directory->FindChild(u"FILE.txt")->GetName(), u"file.TXT");
    }

    // Directories and files never replace each other.
    auto directory = std::make_shared<InternalPackageDir>(u"d");
    auto sub = std::make_shared<InternalPackageDir>(u"Sub");
    EXPECT_EQ(directory->AddDirectory(sub), sub);
    EXPECT_EQ(directory->AddDirectory(std::make_shared<InternalPackageDir>(u"SUB")), sub);
    EXPECT_FALSE(directory->AddFile(MakeFile(u"sub", 99), 2));
    ASSERT_TRUE(directory->AddFile(MakeFile(u"f", 1), 0));
    EXPECT_EQ(directory->AddDirectory(std::make_shared<InternalPackageDir>(u"F")), nullptr);
}

// A file keeps its tags packed: each lookup finds the first tag of its key, integers of 1, 2 and 4
// bytes by value, byte strings by address (none for an empty one).
TEST(PackageTree, TaggedValuesComeFromTheFirstTagOfTheirKey) {
    META_NODE node = FileNode(u"f.dat", 1);
    META_TAG one = Tag(7, {0x05});
    one.value = 0x05;
    META_TAG two = Tag(8, {0x34, 0x12});
    two.value = 0x1234;
    node.tags = {one,
                 two,
                 Tag(7, {0x09, 0, 0, 0}),
                 Tag(9, {}),
                 Tag(10, {0xAA, 0xBB, 0xCC, 0xDD, 0xEE}),
                 Tag(40, {0x02, 0x00, 0x01, 0x00}),
                 Tag(40, {0x09, 0x00, 0x09, 0x00})};
    auto file = InternalPackageFile::Create(node, jxpkg::kSetupPackageWord, 1000, nullptr);
    struct {
        BYTE key;
        ULONG_PTR value; // the integer, or the first byte behind the address
        DWORD length;
    } rows[] = {{7, 0x05, 1}, {8, 0x1234, 2}, {9, 0, 0}, {10, 0xAA, 5}, {40, 0x00010002, 4}, {11, 0, 0}};
    for (const auto& row : rows) {
        DWORD length = 99;
        const ULONG_PTR value = file->GetTaggedValue(row.key, &length);
        EXPECT_EQ(length, row.length) << int(row.key);
        if (row.length == 0 || row.length == 1 || row.length == 2 || row.length == 4)
            EXPECT_EQ(value, row.value) << int(row.key);
        else
            EXPECT_EQ(*reinterpret_cast<const BYTE*>(value), row.value) << int(row.key);
    }
    EXPECT_EQ(file->GetVersionString(), u"1.2.0.0");
    EXPECT_EQ(file->GetHashText(), u"") << "no hash tags";
}

TEST(PackageTree, ChildrenAreOrderedAsWcsicmpOrdersThem) {
    auto directory = std::make_shared<InternalPackageDir>(u"d");
    for (const char16_t* name : {u"b", u"_x", u"A", u"C", u"a1"})
        directory->AddFile(MakeFile(name, 1), 0);
    std::vector<std::u16string> order;
    for (const auto& [name, child] : directory->GetChildren())
        order.emplace_back(name);
    // Lower-case comparison puts "_" (0x5F) before the letters (0x61..).
    EXPECT_EQ(order, (std::vector<std::u16string>{u"_x", u"A", u"a1", u"b", u"C"}));

    // A name looked up as one component of a path ends where the component ends, whatever follows
    // it in the path: "a" is found beside "a1" and "A!", and "a1" is not taken for "a".
    directory->AddFile(MakeFile(u"A!", 1), 0);
    const std::u16string path = u"a\\a1\\A!";
    EXPECT_EQ(directory->FindChild(std::u16string_view(path).substr(0, 1)), directory->FindChild(u"A"));
    EXPECT_EQ(directory->FindChild(std::u16string_view(path).substr(2, 2)), directory->FindChild(u"a1"));
    EXPECT_EQ(directory->FindChild(std::u16string_view(path).substr(5, 2))->GetName(), u"A!");
    EXPECT_EQ(directory->FindChild(std::u16string_view(path).substr(2, 1)), directory->FindChild(u"A"));
}

TEST(PackageTree, PathsFollowTheTreeAndThePackageLinks) {
    jxpkg::PACKAGE_HEADER header;
    header.packageWord = jxpkg::kSetupPackageWord;
    auto root = std::make_shared<InternalPackageDir>(u"");
    auto package = std::make_shared<InternalPackage>(u"$SETUP", header, 0, 60, 200, nullptr);
    auto ownTop = std::make_shared<InternalPackageDir>(u"$SETUP");
    ownTop->SetLinks(package, root);
    package->AddDirectory(ownTop);
    auto mergedTop = std::make_shared<InternalPackageDir>(u"$SETUP");
    mergedTop->SetLinks(package, root);
    root->AddDirectory(mergedTop);
    auto file = MakeFile(u"gui.dll", 1);
    file->SetLinks(ownTop, mergedTop);

    EXPECT_EQ(root->GetFullPath(), u"\\");
    EXPECT_EQ(root->GetFullPath(true), u"\\");
    EXPECT_EQ(mergedTop->GetFullPath(), u"\\$SETUP");
    EXPECT_EQ(file->GetFullPath(), u"\\$SETUP\\gui.dll");
    EXPECT_EQ(file->GetFullPath(true), u"\\..\\$SETUP\\$SETUP\\gui.dll");
    EXPECT_EQ(package->GetFullPath(), u"\\..\\$SETUP");
    EXPECT_EQ(file->GetOwningPackage(), package);

    EXPECT_TRUE(root->IsRoot());
    EXPECT_FALSE(root->IsPackage());
    EXPECT_TRUE(package->IsRoot() && package->IsPackage());
    EXPECT_FALSE(ownTop->IsRoot() || ownTop->IsPackage());
    EXPECT_EQ(file->GetParent(), mergedTop.get());
    EXPECT_EQ(file->GetPackage(), ownTop.get());

    // Links are weak: an entry that outlives its tree has no parent and no package.
    package.reset();
    ownTop.reset();
    EXPECT_EQ(file->GetPackage(), nullptr);
    EXPECT_EQ(file->GetOwningPackage(), nullptr);
    EXPECT_EQ(file->GetFullPath(true), u"\\$SETUP\\gui.dll");
    // A directory whose package is gone still has its parent: it is neither the root nor a package.
    EXPECT_FALSE(mergedTop->IsRoot());
    EXPECT_FALSE(mergedTop->IsPackage());
}

TEST(PackageTree, FilesCarryTheirMetaData) {
    META_NODE node =
        FileNode(u"setup.exe", 5, FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    node.tags.push_back(Tag(40, {0x02, 0x00, 0x01, 0x00})); // 1.2
    node.tags.push_back(Tag(41, {0x04, 0x00, 0x03, 0x00})); // 3.4
    for (BYTE key = 48; key <= 55; ++key)
        node.tags.push_back(Tag(key, {BYTE(key), 0xAB, 0x00, 0x0F}));
    node.tags.push_back(Tag(99, {1, 2, 3}));
    auto file = InternalPackageFile::Create(node, jxpkg::kSetupPackageWord, 1000, nullptr);

    EXPECT_EQ(file->GetVersionString(), u"1.2.3.4");
    // Each word goes only where the caller asks for it.
    WORD words[4] = {9, 9, 9, 9};
    file->GetVersionWords(&words[0], nullptr, &words[2], nullptr);
    EXPECT_EQ(std::vector<WORD>(words, words + 4), (std::vector<WORD>{1, 9, 3, 9}));
    file->GetVersionWords(nullptr, &words[1], nullptr, &words[3]);
    EXPECT_EQ(std::vector<WORD>(words, words + 4), (std::vector<WORD>{1, 2, 3, 4}));
    // Handed on as a C string (a log line, a Windows call), the text ends after its 64 digits.
    EXPECT_EQ(std::u16string(file->GetHashText().c_str()),
              u"30AB000F31AB000F32AB000F33AB000F34AB000F35AB000F36AB000F37AB000F");
    DWORD length = 0;
    EXPECT_EQ(file->GetTaggedValue(40, &length), 0x00010002u);
    EXPECT_EQ(length, 4u);
    auto* bytes = reinterpret_cast<const BYTE*>(file->GetTaggedValue(99, &length));
    ASSERT_EQ(length, 3u);
    EXPECT_EQ(bytes[2], 3);
    EXPECT_EQ(file->GetTaggedValue(7, &length), 0u);
    EXPECT_EQ(length, 0u);

    EXPECT_EQ(file->GetFileAttributes(), 0x83u);
    EXPECT_EQ(file->GetDataPosition(), 1100u);
    EXPECT_EQ(file->GetStoredValue(), 0x1234u);
    EXPECT_EQ(file->GetBlockSize(), 512 * 1024);
    const FILETIME later{6, 0};
    EXPECT_TRUE(file->IsOlderThan(&later));
    EXPECT_FALSE(file->IsOlderThan(nullptr));
    EXPECT_FALSE(file->IsOlderThanFile(std::make_shared<InternalPackageDir>(u"x").get()));

    EXPECT_FALSE(file->SetEnabled(false));
    EXPECT_TRUE(file->IsDisabled());
    auto directory = std::make_shared<InternalPackageDir>(u"d");
    directory->AddFile(file, 0);
    EXPECT_FALSE(directory->SetEnabled(true)); // applies to the children, keeps its own state
    EXPECT_FALSE(file->IsDisabled());
    EXPECT_EQ(directory->GetFileAttributes(), 17u);
    EXPECT_EQ(directory->GetSize64(), 1u);
    // A folder of a package has no time of its own: the caller's time is emptied.
    FILETIME time{7, 7};
    directory->GetFileTime(&time);
    EXPECT_EQ(time.dwLowDateTime, 0u);
    EXPECT_EQ(time.dwHighDateTime, 0u);
    directory->GetFileTime(nullptr);
}

TEST(PackageTree, AFileIsOlderOnlyThanALaterFile) {
    // The time's high word counts first: 2:0 is later than 1:5.
    const ULONGLONG time = (1ull << 32) | 5;
    auto file = MakeFile(u"a.dll", time);
    struct Row {
        ULONGLONG theirs;
        bool older;
    };
    for (const Row row : {Row{time + 1, true}, Row{2ull << 32, true}, Row{time, false}, Row{time - 1, false},
                          Row{5, false}}) {
        SCOPED_TRACE(row.theirs);
        const FILETIME theirs{static_cast<DWORD>(row.theirs), static_cast<DWORD>(row.theirs >> 32)};
        EXPECT_EQ(file->IsOlderThan(&theirs), row.older);
        EXPECT_EQ(file->IsOlderThanFile(MakeFile(u"a.dll", row.theirs).get()), row.older);
    }
    // Nothing to compare with, or a directory: not older.
    EXPECT_FALSE(file->IsOlderThan(nullptr));
    EXPECT_FALSE(file->IsOlderThanFile(nullptr));
    EXPECT_FALSE(MakeFile(u"b.dll", 0)->IsOlderThanFile(std::make_shared<InternalPackageDir>(u"x").get()));
}

// A directory finds its children by name the same way whether it searches its map or, once it has
// many children, its hash index: names that differ only in case (ASCII or not) are one name, a
// replaced file is found under every spelling, a removed one under none, and the index stays
// right as children come and go in any order.
TEST(PackageTree, ChildLookupsMatchTheOrderedMapAtEverySize) {
    // Folded pairs beyond ASCII, as the order folds them.
    const std::u16string upper = u"\u00C4\u03A9\u0416\u0130", lower = u"\u00E4\u03C9\u0436";
    for (size_t i = 0; i < lower.size(); ++i)
        ASSERT_EQ(jxtext::ToLowerChar(upper[i]), lower[i]);

    std::vector<std::u16string> names;
    for (int i = 0; i < 300; ++i) {
        std::u16string name = u"File" + jxtext::W(std::to_string(i)) + u".dat";
        name += upper.substr(static_cast<size_t>(i) % upper.size(), static_cast<size_t>(i) % 3);
        names.push_back(name);
    }
    // Each name in its own spelling, folded both ways, and names that are none of them.
    std::vector<std::u16string> probes;
    for (const auto& name : names) {
        probes.push_back(name);
        std::u16string up = name, down = name;
        for (auto& c : down)
            c = PackageNameLess::Fold(c);
        for (auto& c : up)
            c = c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
        probes.push_back(up);
        probes.push_back(down);
        probes.push_back(name + u"x");
        probes.push_back(name.substr(0, name.size() - 1));
    }
    probes.push_back(u"");

    auto directory = std::make_shared<InternalPackageDir>(u"d");
    // In name order, as a package lists them, and then out of it.
    for (size_t i = 0; i < names.size(); ++i) {
        const size_t at = i < 150 ? i : names.size() - 1 - (i - 150);
        ASSERT_TRUE(directory->AddFile(MakeFile(names[at], 10), 0));
        if (i < 40 || i % 37 == 0)
            ExpectLookupsFollowTheOrder(*directory, probes, "growing");
    }
    ExpectLookupsFollowTheOrder(*directory, probes, "grown");

    // A newer file of another spelling replaces each fifth one.
    for (size_t i = 0; i < names.size(); i += 5) {
        std::u16string other = names[i];
        for (auto& c : other)
            c = PackageNameLess::Fold(c);
        auto newer = MakeFile(other, 20);
        ASSERT_TRUE(directory->AddFile(newer, 0));
        EXPECT_EQ(directory->FindChild(names[i]), newer);
    }
    ExpectLookupsFollowTheOrder(*directory, probes, "replaced");

    // Removing every second one, from the end, then adding half of them back in another spelling.
    for (size_t i = names.size(); i-- > 0;)
        if (i % 2 == 0)
            ASSERT_TRUE(directory->RemoveChild(probes[i * 5 + 1]));
    EXPECT_FALSE(directory->RemoveChild(names[0]));
    EXPECT_EQ(directory->GetChildren().size(), names.size() / 2);
    ExpectLookupsFollowTheOrder(*directory, probes, "removed");
    for (size_t i = 0; i < names.size(); i += 4)
        ASSERT_TRUE(directory->AddFile(MakeFile(probes[i * 5 + 2], 30), 1));
    ExpectLookupsFollowTheOrder(*directory, probes, "added again");

    // Removing all of them leaves nothing to find.
    for (const auto& name : names)
        directory->RemoveChild(name);
    EXPECT_TRUE(directory->GetChildren().empty());
    ExpectLookupsFollowTheOrder(*directory, probes, "emptied");
    EXPECT_EQ(directory->AddDirectory(std::make_shared<InternalPackageDir>(names[7])),
              directory->FindChild(names[7]));
}

// Two names that share a hash of their folded characters (of one length, or of two) stay two names
// once the directory has enough children to look them up through its hash index: each finds itself,
// and an absent one finds nothing.
TEST(PackageTree, NamesThatShareAHashStayApart) {
    const std::pair<std::u16string, std::u16string> twins[] = {{u"q4usx9ez", u"a554mfcj"},
                                                               {u"3131s9x", u"8baaaa"}};
    for (const auto& [first, second] : twins) {
        SCOPED_TRACE(jxtext::N(first));
        ASSERT_EQ(CPackageChildIndex::HashName(first), CPackageChildIndex::HashName(second));
        auto directory = std::make_shared<InternalPackageDir>(u"d");
        for (int i = 0; i < 40; ++i)
            ASSERT_TRUE(directory->AddFile(MakeFile(u"f" + jxtext::W(std::to_string(i)), 10), 0));
        auto file = MakeFile(first, 10);
        ASSERT_TRUE(directory->AddFile(file, 0));
        EXPECT_EQ(directory->FindChild(first), file);
        EXPECT_EQ(directory->FindChild(second), nullptr);
        auto twin = MakeFile(second, 10);
        ASSERT_TRUE(directory->AddFile(twin, 0));
        EXPECT_EQ(directory->FindChild(first), file);
        EXPECT_EQ(directory->FindChild(second), twin);
        EXPECT_EQ(directory->GetChildren().size(), 42u);
    }
}

// The 32-bit size of an entry: the low part returned, the high part (0 for a packaged file, whose
// size the package keeps in 32 bits) written only where the caller asks for it.
TEST(PackageTree, ASizeIsGivenInTwoHalvesOnlyWhereAsked) {
    const std::shared_ptr<InternalPackageFile> file = MakeFile(u"a.txt", 5);
    DWORD high = 0xFFFFFFFF;
    EXPECT_EQ(file->GetSize(&high), 10u);
    EXPECT_EQ(high, 0u);
    EXPECT_EQ(file->GetSize(nullptr), 10u);
}
