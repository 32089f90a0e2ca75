/*
 * Loads XML into CXMLDOMDocument from files, from UTF-16 text and from raw bytes, and checks the
 * resulting tree or the parse error. Each case makes a fresh document with xmltest::NewDocument
 * and calls one of Load, LoadXml or LoadBytes. On success it inspects the returned root. On
 * failure it inspects GetParseError, whose code, line, position and reason the document keeps from
 * its last load. Cases that read files use the XmlLoadFile fixture to write the file and build its
 * Windows path. The size-limit case reserves address space with mmap, and the memory case measures
 * libxml2's allocations through CXmlMemoryWatch around a single load.
 */
#include <sys/mman.h>

#include <climits>
#include <functional>

#include "xml_memory_watch.h"
#include "xml_test_support.h"

namespace {

using xmltest::Utf16Bytes;

// Adds nothing to xmltest::XmlFiles; the file-based cases take WriteFile and WindowsPath from it
// under their own suite name.
class XmlLoadFile : public xmltest::XmlFiles {};

// Holds one character of two UTF-8 bytes (U+00E9) and one of three (U+20AC), both in an attribute
// and in text, so every encoding case checks multi-byte decoding in both places.
const std::u16string kBody = u"<r a=\"\u00e9\u20ac\">caf\u00e9 \u20ac</r>";

// A trace label and the exact bytes that are written to doc.xml and also passed to LoadBytes.
struct EncodingCase {
    const char* name;
    std::string bytes;
};

TEST_F(XmlLoadFile, EncodingFromMarkOrDeclaration) {
    // The declaration is joined to the body before conversion, so it is encoded exactly like the
    // body it describes.
    const std::u16string declared16 = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + kBody;
    const std::string utf8Body = jxtext::N(kBody);
    // In each Utf16Bytes call the two flags match the case names: the first picks big-endian
    // order, the second a leading byte-order mark. The plain UTF-16 cases without a mark have
    // neither mark nor declaration, so only the byte pattern of the opening "<r" tells their
    // encoding.
    const EncodingCase cases[] = {
        {"utf8 declared", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + utf8Body},
        {"utf8 plain", utf8Body},
        {"utf8 bom", "\xEF\xBB\xBF" + utf8Body},
        {"utf16le bom declared", Utf16Bytes(declared16, false, true)},
        {"utf16le declared", Utf16Bytes(declared16, false, false)},
        {"utf16be bom declared", Utf16Bytes(declared16, true, true)},
        {"utf16be declared", Utf16Bytes(declared16, true, false)},
        {"utf16le bom plain", Utf16Bytes(kBody, false, true)},
        {"utf16le plain", Utf16Bytes(kBody, false, false)},
        {"utf16be plain", Utf16Bytes(kBody, true, false)},
    };
    for (const EncodingCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile("doc.xml", c.bytes);
        // Both routes, the file path and the in-memory bytes, must decode each case the same way.
        for (bool fromFile : {true, false}) {
            CXMLDOMDocument document = xmltest::NewDocument();
            CXMLDOMElement root =
                fromFile ? document.Load(WindowsPath("doc.xml").c_str())
                         : document.LoadBytes(reinterpret_cast<const BYTE*>(c.bytes.data()), c.bytes.size());
            ASSERT_FALSE(root.IsEmpty()) << jxtext::N(document.GetParseError().GetReason());
            EXPECT_EQ(root.GetNodeName(), u"r");
            EXPECT_EQ(root.GetAttribute(u"a"), u"\u00e9\u20ac");
            EXPECT_EQ(root.GetText(), u"caf\u00e9 \u20ac");
            // A successful load leaves error code 0, so a load never passes while reporting a
            // fault.
            EXPECT_EQ(document.GetParseError().GetErrorCode(), 0);
        }
    }

    // A single-byte encoding named by the declaration.
    WriteFile("latin1.xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>caf\xE9</r>");
    CXMLDOMDocument document = xmltest::NewDocument();
    // The lone byte \xE9 is not a valid UTF-8 sequence, so "café" comes back only if the declared
    // ISO-8859-1 is honoured.
    EXPECT_EQ(document.Load(WindowsPath("latin1.xml").c_str()).GetText(), u"caf\u00e9");
}

// LoadXml takes text that is already UTF-16, so the encoding named in its declaration must not
// re-decode it.
TEST(XmlLoad, TextIsReadAsTextWhateverItsDeclarationSays) {
    CXMLDOMDocument document = xmltest::NewDocument();
    CXMLDOMElement root =
        document.LoadXml(u"<?xml version=\"1.0\" encoding=\"utf-16\"?>\n<r>\u00e9\U0001F600</r>");
    ASSERT_FALSE(root.IsEmpty());
    EXPECT_EQ(root.GetText(), u"\u00e9\U0001F600");
    // U+20AC has no Latin-1 byte, so getting it back intact shows the ISO-8859-1 declaration was
    // not applied to the text.
    root = document.LoadXml(u"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\u20ac</r>");
    EXPECT_EQ(root.GetText(), u"\u20ac");
}

// Text crosses the pieces libxml2 reads as a whole: characters of two and three UTF-8 bytes and
// surrogate pairs at every offset, the same when it comes as text and as bytes.
TEST(XmlLoad, LongTextReadsWholeAcrossPieces) {
    std::u16string body;
    // Each cycle of six steps adds 8 UTF-16 units and 15 UTF-8 bytes (4+2+3+4+1+1), since steps 4
    // and 5 both add "x". About 3750 cycles reach 30000 units, so the body is roughly 56000 UTF-8
    // bytes long.
    for (int i = 0; body.size() < 30000; ++i)
        body += i % 6 == 0   ? u"\U0001F600"
                : i % 6 == 1 ? u"\u00e9"
                : i % 6 == 2 ? u"\u20ac"
                : i % 6 == 3 ? u"\U0010FFFD" // the highest high surrogate
                             : u"x";
    for (const char16_t* declaration : {u"", u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>"}) {
        // Zero to two "y" characters before the text shift the second copy of the body against the
        // attribute copy, so multi-byte characters fall on different places in the pieces.
        for (size_t offset = 0; offset < 3; ++offset) {
            SCOPED_TRACE(offset);
            const std::u16string text = std::u16string(declaration) + u"<r a=\"" + body + u"\">" +
                                        std::u16string(offset, u'y') + body + u"</r>";
            CXMLDOMDocument document = xmltest::NewDocument();
            CXMLDOMElement root = document.LoadXml(text.c_str());
            ASSERT_FALSE(root.IsEmpty()) << jxtext::N(document.GetParseError().GetReason());
            EXPECT_EQ(root.GetAttribute(u"a"), body);
            EXPECT_EQ(root.GetText(), std::u16string(offset, u'y') + body);
            // The declaration is cut off before conversion, so the UTF-8 bytes never carry a
            // declaration that names UTF-16.
            const std::string bytes = jxtext::N(text.substr(std::u16string_view(declaration).size()));
            root = document.LoadBytes(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size());
            ASSERT_FALSE(root.IsEmpty()) << jxtext::N(document.GetParseError().GetReason());
            EXPECT_EQ(root.GetText(), std::u16string(offset, u'y') + body);
        }
    }
}

// A surrogate without its pair at the very end of the text is read as the whole text would be:
// content after the document, never dropped so that the rest parses.
TEST(XmlLoad, ALoneSurrogateAtTheEndIsNotDropped) {
    // Each text is a complete "<r/>" followed by a single unpaired unit: a high surrogate, the
    // highest high surrogate, and a low surrogate. Every one must fail with a negative code.
    for (const char16_t* text : {u"<r/>\xD83D", u"<r/>\xDBFF", u"<r/>\xDC00"}) {
        CXMLDOMDocument document = xmltest::NewDocument();
        EXPECT_TRUE(document.LoadXml(text).IsEmpty());
        EXPECT_LT(document.GetParseError().GetErrorCode(), 0);
    }
}

// A large document is parsed without a second copy of it beside its tree: no block libxml2 asks
// for comes near the size of the document, from text or from bytes in any encoding.
TEST(XmlLoad, LargeDocumentIsParsedWithoutAWholeCopy) {
    std::u16string text = u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rows>\n";
    for (int i = 0; i < 6000; ++i)
        text += u"  <row name=\"folder\\file" + jxtext::ToText(static_cast<long long>(i)) +
                u".dat\" feature=\"Core\" mode=\"always\"/>\n";
    text += u"</rows>";
    const std::string utf8 = jxtext::N(text);
    // Everything up to the first newline, which is the UTF-8 declaration, is replaced with a
    // UTF-16 one. The result is encoded little-endian with a byte-order mark.
    const std::string utf16 = xmltest::Utf16Bytes(
        u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + text.substr(text.find(u'\n')), false, true);
    ASSERT_GT(utf8.size(), 350000u);
    struct Case {
        const char* name;
        // A std::function lets the three load routes share one loop body.
        std::function<CXMLDOMElement(CXMLDOMDocument&)> load;
    };
    const Case cases[] = {
        {"text", [&](CXMLDOMDocument& d) { return d.LoadXml(text.c_str()); }},
        {"utf-8 bytes",
         [&](CXMLDOMDocument& d) {
             return d.LoadBytes(reinterpret_cast<const BYTE*>(utf8.data()), utf8.size());
         }},
        {"utf-16 bytes",
         [&](CXMLDOMDocument& d) {
             return d.LoadBytes(reinterpret_cast<const BYTE*>(utf16.data()), utf16.size());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CXMLDOMDocument document = xmltest::NewDocument();
        // The result is copied out so the check below runs after the watch has restored the
        // allocator.
        size_t largest = 0;
        {
            // The watch starts after the document exists, so only the load's allocations are
            // measured. The root is destroyed before the watch, so its frees are still seen.
            xmltest::CXmlMemoryWatch watch;
            CXMLDOMElement root = c.load(document);
            ASSERT_FALSE(root.IsEmpty()) << jxtext::N(document.GetParseError().GetReason());
            // Counting all 6000 rows proves the whole document was parsed and not cut short.
            EXPECT_EQ(root.SelectNodes(u"row").size(), 6000u);
            largest = watch.LargestBlock();
        }
        // With the UTF-8 form near 390000 bytes, any block above about 130000 fails. A single copy
        // of the input in any of the three forms would be larger than that.
        EXPECT_LT(largest, utf8.size() / 3);
    }
}

TEST(XmlLoad, WhitespaceTextDroppedCommentsKept) {
    CXMLDOMDocument document = xmltest::NewDocument();
    CXMLDOMElement root = document.LoadXml(u"<r>\n  <!-- note -->\n  <a> padded text </a>\n  <b>  \t</b>\n"
                                           u"  <c xml:space=\"preserve\">  </c>\n</r>");
    ASSERT_FALSE(root.IsEmpty());
    // The newline and indent before the comment are dropped, so the comment is the first child.
    CXMLDOMNode comment = root.GetFirstChild();
    EXPECT_EQ(comment.GetNodeType(), NODE_COMMENT);
    EXPECT_EQ(comment.GetNodeName(), u"#comment");
    EXPECT_EQ(comment.GetText(), u" note ");
    CXMLDOMNode a = comment.GetNextSibling();
    EXPECT_EQ(a.GetNodeName(), u"a");
    // The element's text is trimmed, while its text node keeps the padding.
    EXPECT_EQ(a.GetText(), u"padded text");
    EXPECT_EQ(a.GetFirstChild().GetText(), u" padded text ");
    EXPECT_FALSE(root.GetFirstChildByName(u"b").HasChildNodes());
    CXMLDOMNode preserved = root.GetFirstChildByName(u"c").GetFirstChild();
    EXPECT_EQ(preserved.GetNodeType(), NODE_TEXT);
    EXPECT_EQ(preserved.GetText(), u"  ");
    // The newline text after <c> is dropped, so <c> is the last child.
    EXPECT_TRUE(root.GetFirstChildByName(u"c").GetNextSibling().IsEmpty());

    // xml:space="default" below a preserving element drops white space again.
    root = document.LoadXml(u"<r xml:space=\"preserve\"><a xml:space=\"default\"> </a><b> </b>"
                            u"<c xml:space=\"other\"> </c></r>");
    ASSERT_FALSE(root.IsEmpty());
    EXPECT_FALSE(root.GetFirstChildByName(u"a").HasChildNodes());
    EXPECT_EQ(root.GetFirstChildByName(u"b").GetFirstChild().GetText(), u" ");
    // A value other than "default" leaves the inherited preserve in force, as <b> does by
    // inheriting alone.
    EXPECT_EQ(root.GetFirstChildByName(u"c").GetFirstChild().GetText(), u" ");
}

TEST(XmlLoad, ParseErrorDescribesTheFault) {
    CXMLDOMDocument document = xmltest::NewDocument();
    ASSERT_FALSE(document.LoadXml(u"<r><ok/></r>").IsEmpty());
    CXMLDOMParseError error = document.GetParseError();
    EXPECT_EQ(error.GetErrorCode(), 0);

    // The last error is cleared first, so the E_FAIL seen below comes from this load.
    SetLastError(0);
    CXMLDOMElement root = document.LoadXml(u"<r>\n  <a>text</b>\n</r>");
    EXPECT_TRUE(root.IsEmpty());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_FAIL));
    // A failed load leaves the document empty, never half filled.
    EXPECT_TRUE(document.GetDocumentElement().IsEmpty());
    error = document.GetParseError();
    EXPECT_LT(error.GetErrorCode(), 0);
    EXPECT_EQ(error.GetLine(), 2);
    EXPECT_GT(error.GetLinePos(), 1);
    EXPECT_NE(jxtext::N(error.GetReason()).find("mismatch"), std::string::npos)
        << jxtext::N(error.GetReason());

    EXPECT_TRUE(document.LoadXml(u"").IsEmpty());
    EXPECT_LT(document.GetParseError().GetErrorCode(), 0);

    // A parse error with no document behind it reports -1 and sets E_POINTER as the last error.
    CXMLDOMParseError none;
    EXPECT_EQ(none.GetErrorCode(), -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_POINTER));
}

// Whatever stops the parser, its error has a 1-based position.
TEST(XmlLoad, EveryParseErrorHasAPosition) {
    const char* const documents[] = {
        "",
        "   \n  ",
        "<r>",
        "<r>\n<a>&undefined;</a></r>",
        "<r a='1' a='2'/>",
        "<r/><second/>",
        "<?xml version='1.0' encoding='no-such-encoding'?><r/>",
        "<r>\x01</r>",
        "<!DOCTYPE r [<!ENTITY e '&e;'>]><r>&e;</r>",
        "<p:r/>",
        "\xEF\xBB\xBF",
    };
    for (const char* text : documents) {
        SCOPED_TRACE(text);
        CXMLDOMDocument document = xmltest::NewDocument();
        EXPECT_TRUE(document.LoadBytes(reinterpret_cast<const BYTE*>(text), strlen(text)).IsEmpty());
        const CXMLDOMParseError error = document.GetParseError();
        EXPECT_LT(error.GetErrorCode(), 0);
        EXPECT_GE(error.GetLine(), 1) << jxtext::N(error.GetReason());
        EXPECT_GE(error.GetLinePos(), 1) << jxtext::N(error.GetReason());
    }
}

TEST_F(XmlLoadFile, FilesThatCannotBeRead) {
    struct Case {
        std::u16string path;
        HRESULT code;
    };
    // URLs and the "FILE:" form are refused with E_ACCESSDENIED before any read. A path that goes
    // through kept.xml as if it were a folder, and a UNC path, report that the path was not found.
    const Case cases[] = {
        {WindowsPath("missing.xml"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {u"C:\\xml", HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)},
        {u"http://127.0.0.1/setup.xml", E_ACCESSDENIED},
        {u"file:///etc/hostname", E_ACCESSDENIED},
        {u"", E_INVALIDARG},
        {u"FILE:C:\\xml\\kept.xml", E_ACCESSDENIED},
        {u"C:\\xml\\kept.xml\\inner.xml", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
        {u"\\\\server\\share\\setup.xml", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
    };
    // Written first, so the "FILE:" case names a file that exists and the inner.xml case really
    // passes through a file.
    WriteFile("kept.xml", "<kept/>");
    for (const Case& c : cases) {
        SCOPED_TRACE(jxtext::N(c.path));
        CXMLDOMDocument document = xmltest::NewDocument();
        EXPECT_TRUE(document.Load(c.path.c_str()).IsEmpty());
        // Every failure sets E_FAIL as the last error, while the specific HRESULT goes to the
        // parse error's code.
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_FAIL));
        EXPECT_EQ(document.GetParseError().GetErrorCode(), c.code);
        EXPECT_FALSE(document.GetParseError().GetReason().empty());
    }
}

// The parser counts a document's bytes in an int: one byte more than it can count is refused as
// too large, the largest it can count is parsed. The sizes are those of a reserved range whose
// pages, but for the first, are never touched: the parse stops at the first byte after the start
// of the document, so neither size costs real memory.
TEST(XmlLoad, ADocumentIsRefusedOnlyWhenItsSizeExceedsWhatTheParserCounts) {
    // INT_MAX + 1 is 2147483648 bytes, one more than an int can count.
    const size_t reserved = size_t{INT_MAX} + 1;
    // MAP_NORESERVE with an anonymous mapping gives zero-filled pages that take real memory only
    // when touched.
    void* range =
        mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(range, MAP_FAILED);
    memcpy(range, "<r>", 3); // the zero bytes after it end the parse at once
    struct Case {
        size_t size;
        bool tooLarge;
    };
    for (const Case& c : {Case{size_t{INT_MAX}, false}, Case{reserved, true}}) {
        SCOPED_TRACE(c.size);
        CXMLDOMDocument document = xmltest::NewDocument();
        EXPECT_TRUE(document.LoadBytes(static_cast<const BYTE*>(range), c.size).IsEmpty());
        const CXMLDOMParseError error = document.GetParseError();
        EXPECT_EQ(error.GetErrorCode() == E_OUTOFMEMORY, c.tooLarge) << jxtext::N(error.GetReason());
        EXPECT_EQ(error.GetLine(), c.tooLarge ? 0 : 1) << "the parser read the document";
    }
    // Releases the full 2 GiB reservation, not only the page that was touched.
    munmap(range, reserved);
}

} // namespace
