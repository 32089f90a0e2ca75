/*
 * Saves, reformats and builds CXMLDOMDocument trees and checks the bytes that reach the file. A
 * document comes from LoadXml, LoadBytes or Load, or is built with AppendNewNode. Save then writes
 * it to a path from the XmlFiles fixture, and ReadFile returns the raw bytes for comparison or for
 * loading again. Save is expected to write through a temporary file named after the target plus
 * ".jxtmp". Every failure must leave the target and that temporary untouched, and must set a
 * specific last error. CXmlMemoryWatch makes libxml2's allocations fail on demand or counts the
 * blocks still held, and it is always scoped so the normal allocator returns before files are
 * read.
 */
#include <functional>

#include "xml_memory_watch.h"
#include "xml_test_support.h"

namespace {

class XmlSave : public xmltest::XmlFiles {};

// It mixes two-byte Latin letters, "&" and "<" that must be escaped, CJK characters, and an emoji
// outside the Basic Multilingual Plane.
const std::u16string kText = u"gr\u00fc\u00df & <\u65e5\u672c> \U0001F600";

// The declaration decides how the file is written, and what is written reads back the same.
TEST_F(XmlSave, RoundTripInTheDeclaredEncoding) {
    struct Case {
        const char* name;
        std::u16string declaration;
        std::string fileStart;
    };
    // Only the start of the file is compared. A declaration written with blanks and single quotes
    // comes out in the normal double-quoted form. "<?xml-info" is an ordinary instruction, so its
    // file stays narrow. A leading U+FEFF is not written into a UTF-8 file.
    const Case cases[] = {
        {"utf-16", u"<?xml version=\"1.0\" encoding=\"utf-16\" standalone=\"yes\"?>",
         xmltest::Utf16Bytes(u"<?xml version=\"1.0\" encoding=\"utf-16\" standalone=\"yes\"?>", false, true)},
        {"utf-8", u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"},
        {"no declaration", u"", "<Files "},
        {"blanks around the equals sign", u"<?xml version=\"1.0\" encoding =\t'UTF-16' ?>",
         xmltest::Utf16Bytes(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>", false, true)},
        {"an instruction that only starts like a declaration", u"<?xml-info encoding=\"UTF-16\"?>",
         "<?xml-info encoding=\"UTF-16\"?>"},
        {"a byte-order mark before the declaration", u"\uFEFF<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CXMLDOMDocument document = xmltest::NewDocument();
        ASSERT_FALSE(document
                         .LoadXml((c.declaration + u"\n<Files>\n    <File name=\"" + u"\u00e4\u20ac.dll" +
                                   u"\" note=\"&quot;q&quot;\"/>\n</Files>")
                                      .c_str())
                         .IsEmpty());
        // The attribute is set after loading, so the save itself must escape the "&" and "<" in
        // kText.
        document.GetDocumentElement().SetAttribute(u"text", kText.c_str());
        ASSERT_TRUE(document.Save(WindowsPath("out.xml").c_str()));
        const std::string bytes = ReadFile("out.xml");
        EXPECT_EQ(bytes.substr(0, c.fileStart.size()), c.fileStart);

        // Loading the saved file again checks that the encoding chosen by Save is one that Load
        // detects.
        CXMLDOMDocument again = xmltest::NewDocument();
        CXMLDOMElement root = again.Load(WindowsPath("out.xml").c_str());
        ASSERT_FALSE(root.IsEmpty()) << jxtext::N(again.GetParseError().GetReason());
        EXPECT_EQ(root.GetAttribute(u"text"), kText);
        EXPECT_EQ(root.GetFirstChild().GetAttribute(u"name"), u"\u00e4\u20ac.dll");
        // &quot; in the source reads back as plain quotes after a save and reload.
        EXPECT_EQ(root.GetFirstChild().GetAttribute(u"note"), u"\"q\"");
    }
}

// A file read as bytes is written back in the encoding that its declaration names; one without a
// declaration is written as UTF-8 without one, whatever its byte-order mark said.
TEST_F(XmlSave, AFileReadAsBytesKeepsItsDeclaredEncoding) {
    // Each case gives the input bytes, the exact start of the saved file, and a body fragment that
    // may appear anywhere after it. Without a declaration, é is expected as its two UTF-8 bytes
    // even though the input was UTF-16.
    const struct {
        const char* name;
        std::string bytes, fileStart, body;
    } cases[] = {
        {"latin-1 declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>caf\xE9</r>",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "<r>caf\xE9</r>"},
        {"utf-16 declared",
         xmltest::Utf16Bytes(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><r>caf\u00e9</r>", false, true),
         xmltest::Utf16Bytes(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>", false, true),
         xmltest::Utf16Bytes(u"<r>caf\u00e9</r>", false, false)},
        {"utf-16 without a declaration", xmltest::Utf16Bytes(u"<r>caf\u00e9</r>", false, true), "<r>",
         "<r>caf\xC3\xA9</r>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile("in.xml", c.bytes);
        // The encoding must survive both the file route and the in-memory route.
        for (bool fromFile : {true, false}) {
            CXMLDOMDocument document = xmltest::NewDocument();
            ASSERT_FALSE(
                (fromFile ? document.Load(WindowsPath("in.xml").c_str())
                          : document.LoadBytes(reinterpret_cast<const BYTE*>(c.bytes.data()), c.bytes.size()))
                    .IsEmpty());
            ASSERT_TRUE(document.Save(WindowsPath("out.xml").c_str()));
            const std::string bytes = ReadFile("out.xml");
            EXPECT_EQ(bytes.substr(0, c.fileStart.size()), c.fileStart);
            EXPECT_NE(bytes.find(c.body), std::string::npos);
        }
    }
}

TEST_F(XmlSave, FailuresLeaveFilesAlone) {
    CXMLDOMDocument document = xmltest::NewDocument();
    ASSERT_FALSE(document.LoadXml(u"<r/>").IsEmpty());
    WriteFile("kept.xml", "<kept/>");
    struct Case {
        const WCHAR* path;
        HRESULT error;
    };
    // A null path and an empty path are invalid arguments, and a missing folder is not found. URLs
    // and the mixed-case "File:" form are denied. A UNC path is not found, and the Z: host drive
    // is denied as the inline comment says.
    const Case cases[] = {
        {nullptr, E_INVALIDARG},
        {u"", E_INVALIDARG},
        {u"C:\\xml\\no such folder\\out.xml", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
        {u"C:\\xml", HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)},
        {u"http://127.0.0.1/out.xml", E_ACCESSDENIED},
        {u"File:C:\\xml\\kept.xml", E_ACCESSDENIED},
        {u"\\\\server\\share\\out.xml", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
        {u"Z:\\tmp\\jx-never-written.xml", E_ACCESSDENIED}, // the host's files are read-only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(jxtext::N(c.path ? c.path : u"(null)"));
        // The last error is cleared for every case, so a code left by an earlier case cannot pass
        // as this one's.
        SetLastError(0);
        EXPECT_FALSE(document.Save(c.path));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.error));
    }
    EXPECT_EQ(ReadFile("kept.xml"), "<kept/>");
    // A refused save must also leave no temporary file behind, checked here for the target C:\xml.
    EXPECT_FALSE(std::filesystem::exists(HostPath("xml.jxtmp")));
    // A failed save does not touch the document's own tree.
    EXPECT_EQ(document.GetDocumentElement().GetNodeName(), u"r");
}

// A document that cannot be written out for want of memory fails the save and leaves the file.
TEST_F(XmlSave, WantOfMemoryFailsTheSaveAndLeavesTheFile) {
    CXMLDOMDocument document = xmltest::NewDocument();
    ASSERT_FALSE(document.LoadXml(u"<r/>").IsEmpty());
    WriteFile("kept.xml", "<kept/>");
    {
        // The watch starts after LoadXml, so only the save's allocations fail.
        xmltest::CXmlMemoryWatch watch;
        watch.FailAllocations(true);
        SetLastError(0);
        EXPECT_FALSE(document.Save(WindowsPath("kept.xml").c_str()));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_OUTOFMEMORY));
    }
    EXPECT_EQ(ReadFile("kept.xml"), "<kept/>");
}

// Memory that runs out at any point of the writing fails the save and leaves the file as it was; a
// save that succeeds wrote the whole document. Never a success with a cut or empty file.
TEST_F(XmlSave, MemoryRunningOutAtAnyPointNeverPassesForASave) {
    CXMLDOMDocument document = xmltest::NewDocument();
    ASSERT_FALSE(document.LoadXml(u"<r a=\"1\"><c>text</c></r>").IsEmpty());
    // The save with normal memory is the reference that any later successful save must match byte
    // for byte.
    ASSERT_TRUE(document.Save(WindowsPath("whole.xml").c_str()));
    const std::string whole = ReadFile("whole.xml");
    ASSERT_NE(whole.find("<c>text</c>"), std::string::npos);
    bool saved = false;
    // The limit rises one allocation at a time, from 0 to 999, so a failure is forced at each
    // allocation the save makes in turn. The loop stops at the first limit that is enough.
    for (size_t allowed = 0; allowed < 1000 && !saved; ++allowed) {
        SCOPED_TRACE(allowed);
        // The target is rewritten each round, so a failing round is judged against a fresh
        // "<kept/>".
        WriteFile("kept.xml", "<kept/>");
        {
            xmltest::CXmlMemoryWatch watch;
            watch.FailAfter(allowed);
            saved = document.Save(WindowsPath("kept.xml").c_str());
        }
        // Each round gives one of two results: the target is unchanged, or it holds the whole
        // document. A cut or empty file matches neither.
        EXPECT_EQ(ReadFile("kept.xml"), saved ? whole : "<kept/>");
    }
    EXPECT_TRUE(saved) << "enough memory lets the save through";
}

// A new element in a namespace declares it: as the default namespace without a prefix, for its
// prefix with one.
TEST_F(XmlSave, ANewElementInANamespaceDeclaresIt) {
    CXMLDOMDocument document = xmltest::NewDocument();
    CXMLDOMElement root = document.LoadXml(u"<r/>");
    ASSERT_FALSE(root.IsEmpty());
    // With no prefix, the namespace becomes a default xmlns. The "p:" prefix is declared for
    // itself, and a null namespace declares nothing.
    EXPECT_FALSE(root.AppendNewNode(NODE_ELEMENT, u"e", u"urn:a").IsEmpty());
    EXPECT_FALSE(root.AppendNewNode(NODE_ELEMENT, u"p:f", u"urn:b").IsEmpty());
    EXPECT_FALSE(root.AppendNewNode(NODE_ELEMENT, u"g", nullptr).IsEmpty());
    ASSERT_TRUE(document.Save(WindowsPath("ns.xml").c_str()));
    const std::string saved = ReadFile("ns.xml");
    // The three children must appear next to each other, each with only its own declaration, so
    // none is inherited or moved up to the root.
    EXPECT_NE(saved.find("<e xmlns=\"urn:a\"/><p:f xmlns:p=\"urn:b\"/><g/>"), std::string::npos) << saved;
}

// An empty document object has nothing to save, load into or reformat.
TEST_F(XmlSave, AnEmptyDocumentObjectRefusesEveryOperation) {
    // A default-constructed document has no tree behind it, so each row expects a refusal with
    // E_POINTER.
    CXMLDOMDocument empty;
    struct Row {
        const char* what;
        std::function<bool()> refused;
        HRESULT error;
    } rows[] = {
        {"Save", [&] { return !empty.Save(u"C:\\out.xml"); }, E_POINTER},
        {"Load", [&] { return empty.Load(u"C:\\in.xml").IsEmpty(); }, E_POINTER},
        {"LoadXml", [&] { return empty.LoadXml(u"<r/>").IsEmpty(); }, E_POINTER},
        {"LoadBytes", [&] { return empty.LoadBytes(reinterpret_cast<const BYTE*>("<r/>"), 4).IsEmpty(); },
         E_POINTER},
        {"GetParseError", [&] { return empty.GetParseError().GetErrorCode() == -1; }, E_POINTER},
        {"CreateNode", [&] { return empty.CreateNode(NODE_ELEMENT, u"e", nullptr).IsEmpty(); }, E_POINTER},
        {"Reformat", [&] { return !empty.Reformat(CXMLDOMDocument::FormatOptions()); }, E_POINTER},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SetLastError(0);
        EXPECT_TRUE(row.refused());
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(row.error));
    }
    EXPECT_TRUE(empty.GetDocumentElement().IsEmpty());
    // The refused Save must not have created the file on the host.
    EXPECT_FALSE(std::filesystem::exists(jxplat::WindowsToHostPath(u"C:\\out.xml")));
}

// Whatever stands in the place of the temporary file (a link to a file outside the machine, a
// left-over file) is replaced, never written through.
TEST_F(XmlSave, TheTemporaryFileIsMadeAnewWhateverStandsInItsPlace) {
    // The file lies outside the machine root, so writing through the link would reach a host file.
    const std::string outside = m_root.Path() + "-outside.txt"; // beside the machine root, on the host
    struct Case {
        const char* name;
        bool link;
    };
    for (const Case c :
         {Case{"a link to a file outside the machine", true}, Case{"a left-over file", false}}) {
        SCOPED_TRACE(c.name);
        // The outside file is rewritten each round, so "outside" proves this round left it alone.
        std::ofstream(outside, std::ios::binary) << "outside";
        // The previous round's link or file is removed before a new one is placed at the temporary
        // name.
        std::filesystem::remove(HostPath("out.xml.jxtmp"));
        if (c.link)
            std::filesystem::create_symlink(outside, HostPath("out.xml.jxtmp"));
        else
            WriteFile("out.xml.jxtmp", "left over");
        CXMLDOMDocument document = xmltest::NewDocument();
        ASSERT_FALSE(document.LoadXml(u"<saved/>").IsEmpty());
        ASSERT_TRUE(document.Save(WindowsPath("out.xml").c_str()));
        EXPECT_EQ(jxtest::ReadHostFile(outside), "outside");
        EXPECT_NE(ReadFile("out.xml").find("<saved/>"), std::string::npos);
        // The saved file is a regular file, so the link at the temporary name did not become
        // out.xml.
        EXPECT_FALSE(std::filesystem::is_symlink(HostPath("out.xml")));
        // symlink_status also sees a dangling link, so this proves nothing at all is left at the
        // temporary name.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(HostPath("out.xml.jxtmp"))));
    }
    std::filesystem::remove(outside);
}

TEST_F(XmlSave, ReformatSetsDeclarationAndIndents) {
    CXMLDOMDocument document = xmltest::NewDocument();
    // AppendNewNode on the document itself creates the root element, and the empty namespace adds
    // no xmlns.
    CXMLDOMNode settings = document.AppendNewNode(NODE_ELEMENT, u"Settings", u"");
    CXMLDOMNode languages = settings.AppendNewNode(NODE_ELEMENT, u"Languages", u"");
    for (const WCHAR* iso : {u"de", u"en"})
        languages.AppendNewNode(NODE_ELEMENT, u"Language", u"").SetAttribute(u"iso", iso);

    CXMLDOMDocument::FormatOptions options;
    options.omitXmlDeclaration = false;
    options.standalone = true;
    options.indent = true;
    options.escapeOutput = true;
    options.encoding = u"UTF-8";
    ASSERT_TRUE(document.Reformat(options));
    ASSERT_TRUE(document.Save(WindowsPath("settings.xml").c_str()));
    // The expected bytes show a declaration with standalone="yes", two blanks per level, and a
    // closing newline.
    EXPECT_EQ(ReadFile("settings.xml"), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                                        "<Settings>\n"
                                        "  <Languages>\n"
                                        "    <Language iso=\"de\"/>\n"
                                        "    <Language iso=\"en\"/>\n"
                                        "  </Languages>\n"
                                        "</Settings>\n");
    // The document was rewritten: navigation sees no indentation, the old wrappers still work.
    CXMLDOMElement root = document.GetDocumentElement();
    // Two GetFirstChild steps reach <Language> directly, so the indentation added no text nodes to
    // the tree.
    EXPECT_EQ(root.GetFirstChild().GetFirstChild().GetAttribute(u"iso"), u"de");
    // The wrapper taken before Reformat still names its element after the rewrite.
    EXPECT_EQ(languages.GetNodeName(), u"Languages");

    options.omitXmlDeclaration = true;
    options.indent = false;
    options.encoding = u"UTF-16";
    ASSERT_TRUE(document.Reformat(options));
    ASSERT_TRUE(document.Save(WindowsPath("settings16.xml").c_str()));
    // Eight bytes are the 2-byte little-endian mark and "<Se" at 2 bytes each, so the file starts
    // with no declaration.
    EXPECT_EQ(ReadFile("settings16.xml").substr(0, 8), xmltest::Utf16Bytes(u"<Se", false, true));
}

// A reformat without escaping writes a copy of the document: the copy is freed with the rest.
TEST(XmlReformat, WritingUnescapedKeepsNoMemory) {
    // Written without escaping, the escaped text becomes a real <b> element when the output is
    // read back.
    const WCHAR* const text = u"<r>&lt;b&gt;bold&lt;/b&gt;</r>";
    CXMLDOMDocument::FormatOptions options;
    options.escapeOutput = false;
    {
        // libxml2's global setup happens on this first use and is then excluded from the count
        // below.
        CXMLDOMDocument warm = xmltest::NewDocument(); // libxml2 makes its globals on first use
        warm.LoadXml(text);
        ASSERT_TRUE(warm.Reformat(options));
    }
    // The watch outlives the document, so every block the reformat and its copy used must be freed
    // by the time the count is read.
    xmltest::CXmlMemoryWatch watch;
    {
        CXMLDOMDocument document = xmltest::NewDocument();
        ASSERT_FALSE(document.LoadXml(text).IsEmpty());
        ASSERT_TRUE(document.Reformat(options));
        EXPECT_EQ(document.GetDocumentElement().GetFirstChild().GetNodeName(), u"b");
    }
    EXPECT_EQ(watch.HeldBlocks(), 0u);
}

TEST(XmlReformat, EscapingOffAndRefusals) {
    CXMLDOMDocument document = xmltest::NewDocument();
    CXMLDOMElement root = document.LoadXml(u"<r>&lt;b&gt;bold&lt;/b&gt;</r>");
    CXMLDOMDocument::FormatOptions options;
    options.escapeOutput = false;
    ASSERT_TRUE(document.Reformat(options));
    EXPECT_EQ(document.GetDocumentElement().GetFirstChild().GetNodeName(), u"b");

    // Text that is no markup when written unescaped fails, and the document stays as it was.
    document.LoadXml(u"<r>a &lt; b</r>");
    EXPECT_FALSE(document.Reformat(options));
    EXPECT_EQ(document.GetDocumentElement().GetText(), u"a < b");

    options.escapeOutput = true;
    // An unknown encoding is refused with E_INVALIDARG, and the document keeps its text.
    options.encoding = u"no-such-encoding";
    SetLastError(0);
    EXPECT_FALSE(document.Reformat(options));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
    EXPECT_EQ(document.GetDocumentElement().GetText(), u"a < b");
}

} // namespace
