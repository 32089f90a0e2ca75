/*
 * Checks that LoadXml expands internal entities but refuses every entity or DTD that names a file
 * or network address, and fails on exponentially nested internal entities. Each case loads into a
 * fresh document. A failed load gives an empty root and a negative error code. A refused external
 * reference reports E_ACCESSDENIED, with its path in the reason and the reference's 1-based line
 * and column.
 */
#include "xml_test_support.h"

namespace {

class XmlUnsafeInput : public xmltest::XmlFiles {};

// Entity l0 holds 30 characters and each of l1 to l9 holds ten references to the one before, so
// &l9; would expand to 30 × 10^9 characters.
std::string BillionLaughs() {
    std::string text = "<!DOCTYPE l [<!ENTITY l0 \"lollollollollollollollollollol\">";
    for (int i = 1; i < 10; ++i) {
        text += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k)
            text += "&l" + std::to_string(i - 1) + ";";
        text += "\">";
    }
    return text + "]><l>&l9;</l>";
}

// No file named by an entity or a DTD is read, whatever the document asks for; internal
// entities still read as they always did.
TEST_F(XmlUnsafeInput, EntitiesNeverReachFilesOrExplode) {
    WriteFile("secret.txt", "TOPSECRET");
    // The DTD declares a default for attribute a and an entity e; the external DTD case expects
    // neither, which shows the file was never read.
    WriteFile("defaults.dtd", "<!ATTLIST r a CDATA \"FROMDTD\"><!ENTITY e \"TOPSECRET\">");
    const std::string secret = HostPath("secret.txt");
    const std::string dtd = HostPath("defaults.dtd");
    struct Case {
        const char* name;
        std::string xml;
        bool loads;
        std::u16string text; // of the root, when it loads
    };
    const Case cases[] = {
        {"internal entity", "<!DOCTYPE r [<!ENTITY e \"inner &amp; text\">]><r>&e;</r>", true,
         u"inner & text"},
        {"external entity", "<!DOCTYPE r [<!ENTITY e SYSTEM \"" + secret + "\">]><r>&e;</r>", false, u""},
        {"external entity as URL", "<!DOCTYPE r [<!ENTITY e SYSTEM \"file://" + secret + "\">]><r>&e;</r>",
         false, u""},
        {"parameter entity", "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + secret + "\"> %p;]><r/>", false, u""},
        {"external DTD", "<!DOCTYPE r SYSTEM \"" + dtd + "\"><r>plain</r>", true, u"plain"},
        {"network entity", "<!DOCTYPE r [<!ENTITY e SYSTEM \"http://127.0.0.1:9/x\">]><r>&e;</r>", false,
         u""},
        {"billion laughs", BillionLaughs(), false, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CXMLDOMDocument document = xmltest::NewDocument();
        CXMLDOMElement root = document.LoadXml(jxtext::W(c.xml).c_str());
        // The parse reason is printed only when the load outcome differs from the expected one.
        EXPECT_EQ(!root.IsEmpty(), c.loads) << jxtext::N(document.GetParseError().GetReason());
        if (root.IsEmpty()) {
            EXPECT_LT(document.GetParseError().GetErrorCode(), 0);
            continue;
        }
        EXPECT_EQ(root.GetText(), c.text);
        // An empty attribute a shows the external DTD's ATTLIST default was not applied.
        EXPECT_EQ(root.GetAttribute(u"a"), u"");
    }

    // The refusal is the load's error.
    CXMLDOMDocument document = xmltest::NewDocument();
    const std::string xml = "<!DOCTYPE r [<!ENTITY e SYSTEM \"" + secret + "\">]>\n<r>\n  &e;</r>";
    EXPECT_TRUE(document.LoadXml(jxtext::W(xml).c_str()).IsEmpty());
    const CXMLDOMParseError error = document.GetParseError();
    EXPECT_EQ(error.GetErrorCode(), E_ACCESSDENIED);
    EXPECT_EQ(jxtext::N(error.GetReason()), "External entity refused: " + secret);
}

// A refused entity is reported where its reference stands, 1-based as every parse error.
TEST_F(XmlUnsafeInput, ARefusedEntityIsReportedAtItsReference) {
    WriteFile("secret.txt", "TOPSECRET");
    const std::string secret = HostPath("secret.txt");
    struct Case {
        const char* name;
        std::string xml;
        LONG line;
        LONG column;
    };
    // Columns count characters from 1. In "<r>a&amp;&é;" the refused "&" is the tenth character,
    // and " %p;" puts the parameter reference at column 2.
    const Case cases[] = {
        {"in content", "<!DOCTYPE r [<!ENTITY e SYSTEM \"" + secret + "\">]>\n<r>\n  &e;</r>", 3, 3},
        {"after other text",
         "<!DOCTYPE r [<!ENTITY \u00e9 SYSTEM \"" + secret + "\">]>\n<r>a&amp;&\u00e9;</r>", 2, 10},
        {"in the DTD", "<!DOCTYPE r [\n<!ENTITY % p SYSTEM \"" + secret + "\">\n %p;]><r/>", 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CXMLDOMDocument document = xmltest::NewDocument();
        EXPECT_TRUE(document.LoadXml(jxtext::W(c.xml).c_str()).IsEmpty());
        const CXMLDOMParseError error = document.GetParseError();
        EXPECT_EQ(error.GetErrorCode(), E_ACCESSDENIED);
        EXPECT_EQ(error.GetLine(), c.line);
        EXPECT_EQ(error.GetLinePos(), c.column);
    }
}

} // namespace
