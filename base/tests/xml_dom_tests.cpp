/*
 * Tests the DOM wrapper classes over documents made by xmltest::NewDocument. The areas covered are
 * exact-name lookups, attribute reads and writes, building and moving nodes, and refusals that
 * leave the tree unchanged and report an HRESULT through GetLastError. Node kinds and names,
 * element text and white space, and memory use are tested too. Wrappers are values that keep the
 * node they point at alive, so several tests hold one past a reload or past the document's scope.
 * CXmlMemoryWatch counts the blocks the library holds and can make its allocations fail, which the
 * last tests use to check freeing and out-of-memory handling.
 */
#include <functional>

#include "xml_memory_watch.h"
#include "xml_test_support.h"

namespace {

// The children of r, in order, are a comment, Item id 1, a text node, item id 2 with an empty
// attribute, and item id 3. The lookups below depend on that order.
const WCHAR* const kItems =
    u"<r><!-- c --><Item id=\"1\"/>text<item id=\"2\" empty=\"\"/><item id=\"3\"/></r>";

TEST(XmlDom, NamesAreExactAndSkipOtherKinds) {
    CXMLDOMDocument document = xmltest::NewDocument();
    CXMLDOMElement root = document.LoadXml(kItems);
    ASSERT_FALSE(root.IsEmpty());
    // The first child is a comment and "Item" differs in case: the match is the fourth child.
    CXMLDOMNode item = root.GetFirstChildByName(u"item");
    EXPECT_EQ(item.GetAttribute(u"id"), u"2");
    EXPECT_EQ(item.GetNextSiblingByName(u"item").GetAttribute(u"id"), u"3");
    // After id 3 no further item follows, so the chain ends in an empty node rather than failing.
    EXPECT_TRUE(item.GetNextSiblingByName(u"item").GetNextSiblingByName(u"item").IsEmpty());
    EXPECT_EQ(root.GetFirstChildByName(u"Item").GetAttribute(u"id"), u"1");
    EXPECT_TRUE(root.GetFirstChildByName(u"ITEM").IsEmpty());
    // A text node is found by its DOM name "#text".
    EXPECT_EQ(root.GetFirstChildByName(u"#text").GetText(), u"text");
    EXPECT_TRUE(root.GetFirstChildByName(u"item").GetFirstChildByName(u"x").IsEmpty());
    // The document has no owner document of its own, while every node in it reports that document.
    EXPECT_TRUE(document.GetOwnerDocument().IsEmpty());
    EXPECT_TRUE(item.GetOwnerDocument().IsSameNode(document));
    EXPECT_TRUE(item.GetParentNode().IsSameNode(root));
    EXPECT_TRUE(root.GetParentNode().IsSameNode(document));
}

TEST(XmlDom, AttributeReads) {
    CXMLDOMDocument document = xmltest::NewDocument();
    CXMLDOMNode item = document.LoadXml(kItems).GetFirstChildByName(u"item");
    // An empty value, a missing attribute and a name in another case all read as "". Only
    // GetAttributeNode tells an empty value from a missing one.
    EXPECT_EQ(item.GetAttribute(u"empty"), u"");
    EXPECT_EQ(item.GetAttribute(u"missing"), u"");
    EXPECT_EQ(item.GetAttribute(u"ID"), u"");
    EXPECT_FALSE(item.GetAttributeNode(u"empty").IsEmpty());
    EXPECT_TRUE(item.GetAttributeNode(u"missing").IsEmpty());
    // The attributes come in document order, id then empty, so index 1 is "empty".
    EXPECT_EQ(item.GetAttributes().GetLength(), 2);
    EXPECT_EQ(item.GetAttributes().GetItem(1).GetNodeName(), u"empty");
    // item has no children. The first child is therefore an empty node, and its attribute map is
    // empty too.
    EXPECT_TRUE(item.GetFirstChild().GetAttributes().IsEmpty());

    // ReadAttribute answers "changed": true only when the attribute exists and differs.
    struct Case {
        const WCHAR* name;
        std::u16string before;
        bool changed;
        std::u16string after;
    };
    // For example, with "id" and before "old" the call returns true and text becomes "2". With
    // "missing" the call returns false and "keep" is left as it was.
    const Case cases[] = {
        {u"id", u"old", true, u"2"}, {u"id", u"2", false, u"2"},  {u"missing", u"keep", false, u"keep"},
        {u"empty", u"x", true, u""}, {u"empty", u"", false, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(jxtext::N(c.name) + "/" + jxtext::N(c.before));
        std::u16string text = c.before;
        EXPECT_EQ(item.ReadAttribute(c.name, text), c.changed);
        EXPECT_EQ(text, c.after);
    }
}

TEST(XmlDom, BuildDocument) {
    CXMLDOMDocument document = xmltest::NewDocument();
    CXMLDOMElement root = document.CreateElement(u"Settings");
    ASSERT_FALSE(root.IsEmpty());
    // A created element has no parent until it is appended.
    EXPECT_TRUE(root.GetParentNode().IsEmpty());
    EXPECT_TRUE(document.AppendChild(root).IsSameNode(root));
    EXPECT_TRUE(document.GetDocumentElement().IsSameNode(root));

    CXMLDOMNode languages = root.AppendNewNode(NODE_ELEMENT, u"Languages", u"");
    // The value is stored as given: GetText returns the raw "&" and "<", and a later "&amp;" stays
    // five characters, not one.
    CXMLDOMAttribute iso = languages.SetAttribute(u"iso", u"de & <en>");
    EXPECT_EQ(iso.GetText(), u"de & <en>");
    // Setting an existing name changes the value and hands back the same attribute node.
    EXPECT_TRUE(languages.SetAttribute(u"iso", u"fr").IsSameNode(iso));
    EXPECT_EQ(languages.GetAttribute(u"iso"), u"fr");
    EXPECT_TRUE(iso.SetValue(u"&amp;"));
    EXPECT_EQ(languages.GetAttribute(u"iso"), u"&amp;");

    // A free attribute is attached through the map. After that it belongs to languages, so giving
    // it to root's map as well yields an empty node.
    CXMLDOMAttribute loose = document.CreateAttribute(u"count");
    EXPECT_TRUE(loose.SetValue(u"3"));
    EXPECT_TRUE(languages.GetAttributes().SetNamedItem(loose).IsSameNode(loose));
    EXPECT_EQ(languages.GetAttribute(u"count"), u"3");
    // An attribute that already belongs to an element is not shared with another one.
    EXPECT_TRUE(root.GetAttributes().SetNamedItem(loose).IsEmpty());

    CXMLDOMNode comment = root.AppendNewNode(NODE_COMMENT, u"", u"");
    EXPECT_EQ(comment.GetNodeType(), NODE_COMMENT);
    CXMLDOMNode scoped = root.AppendNewNode(NODE_ELEMENT, u"p:x", u"urn:test");
    EXPECT_EQ(scoped.GetNodeName(), u"p:x");
    // The element made with a prefix and a namespace is found by its local name.
    EXPECT_TRUE(root.SelectSingleNode(u"*[local-name()='x']").IsSameNode(scoped));

    // Moving a node within the document keeps it; a node of another document is copied.
    EXPECT_TRUE(root.AppendChild(languages).IsSameNode(languages));
    // Appending languages again moved it to the end, so the comment is now directly followed by
    // scoped.
    EXPECT_TRUE(comment.GetNextSibling().IsSameNode(scoped));
    CXMLDOMDocument other = xmltest::NewDocument();
    CXMLDOMNode foreign = other.LoadXml(u"<Language iso=\"it\"/>");
    // foreign belongs to another document, so the append returns a copy, and the other document
    // keeps its own element.
    CXMLDOMNode copy = languages.AppendChild(foreign);
    ASSERT_FALSE(copy.IsEmpty());
    EXPECT_FALSE(copy.IsSameNode(foreign));
    EXPECT_EQ(copy.GetAttribute(u"iso"), u"it");
    EXPECT_TRUE(other.GetDocumentElement().IsSameNode(foreign));
}

// An attribute map takes only an attribute that is free or its own, and leaves the element alone otherwise.
TEST(XmlDom, AnAttributeMapRefusesWhatItCannotAttach) {
    CXMLDOMDocument document = xmltest::NewDocument();
    CXMLDOMElement root = document.LoadXml(u"<r a=\"1\"><c b=\"2\"/></r>");
    ASSERT_FALSE(root.IsEmpty());
    CXMLDOMNode child = root.GetFirstChild();
    CXMLDOMNode free = document.CreateAttribute(u"f");
    struct Refusal {
        const char* name;
        CXMLDOMNamedNodeMap map;
        CXMLDOMNode node;
        HRESULT error;
    };
    // Each row names the code GetLastError must give: E_POINTER for an empty node or map,
    // E_INVALIDARG for a node that is not an attribute, and E_FAIL for an attribute another
    // element owns.
    const Refusal refusals[] = {
        {"no attribute", root.GetAttributes(), CXMLDOMNode(), E_POINTER},
        {"map of no element", CXMLDOMNamedNodeMap(), free, E_POINTER},
        {"an element", root.GetAttributes(), child, E_INVALIDARG},
        {"another element's attribute", root.GetAttributes(), child.GetAttributes().GetNamedItem(u"b"),
         E_FAIL},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        CXMLDOMNamedNodeMap map = refusal.map;
        // Cleared first so that the code read afterwards can only come from this call.
        SetLastError(0);
        EXPECT_TRUE(map.SetNamedItem(refusal.node).IsEmpty());
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(refusal.error));
    }
    // After the refusals, root still has one attribute and the child keeps b.
    EXPECT_EQ(root.GetAttributes().GetLength(), 1);
    EXPECT_EQ(child.GetAttribute(u"b"), u"2");
    // Its own attribute comes back as it is, still once.
    CXMLDOMNode own = root.GetAttributes().GetNamedItem(u"a");
    // Handing an element its own attribute is accepted and does not add a second one.
    EXPECT_TRUE(root.GetAttributes().SetNamedItem(own).IsSameNode(own));
    EXPECT_EQ(root.GetAttributes().GetLength(), 1);
}

TEST(XmlDom, RefusesWhatWouldBreakTheDocument) {
    CXMLDOMDocument document = xmltest::NewDocument();
    CXMLDOMElement root = document.LoadXml(u"<r><a><b/></a>text</r>");
    CXMLDOMNode a = root.GetFirstChild();
    CXMLDOMNode b = a.GetFirstChild();
    CXMLDOMNode text = a.GetNextSibling();
    // Each lambda returns true when the change was refused. The list covers the document's single
    // element, the node kinds allowed at the top, cycles, invalid names, and the reserved
    // instruction name in any case.
    const std::vector<std::pair<const char*, std::function<bool()>>> refusals = {
        {"second document element",
         [&] { return document.AppendChild(document.CreateElement(u"r2")).IsEmpty(); }},
        {"text at the top", [&] { return document.AppendNewNode(NODE_TEXT, u"", u"").IsEmpty(); }},
        {"ancestor below its descendant", [&] { return b.AppendChild(a).IsEmpty(); }},
        {"node below itself", [&] { return a.AppendChild(a).IsEmpty(); }},
        {"child of a text", [&] { return text.AppendChild(document.CreateElement(u"c")).IsEmpty(); }},
        {"attribute as child", [&] { return root.AppendChild(document.CreateAttribute(u"x")).IsEmpty(); }},
        {"invalid element name", [&] { return document.CreateElement(u"a b").IsEmpty(); }},
        {"invalid attribute name", [&] { return root.SetAttribute(u"1x", u"v").IsEmpty(); }},
        {"declaration as node",
         [&] { return document.CreateNode(NODE_PROCESSING_INSTRUCTION, u"xml", u"").IsEmpty(); }},
        {"unsupported kind", [&] { return document.CreateNode(NODE_ENTITY, u"e", u"").IsEmpty(); }},
        {"declaration in other case",
         [&] { return document.CreateNode(NODE_PROCESSING_INSTRUCTION, u"XmL", u"").IsEmpty(); }},
        {"invalid instruction name",
         [&] { return document.CreateNode(NODE_PROCESSING_INSTRUCTION, u"1 pi", u"").IsEmpty(); }},
        {"invalid name of a new attribute",
         [&] { return document.CreateNode(NODE_ATTRIBUTE, u"a b", u"").IsEmpty(); }},
        {"CDATA at the top", [&] { return document.AppendNewNode(NODE_CDATA_SECTION, u"", u"").IsEmpty(); }},
    };
    // Only a failed HRESULT is required here, not a particular code.
    for (const auto& [name, refused] : refusals) {
        SCOPED_TRACE(name);
        SetLastError(0);
        EXPECT_TRUE(refused());
        EXPECT_TRUE(FAILED(static_cast<HRESULT>(GetLastError())));
    }
    // A text node has no attributes and answers E_NOINTERFACE. Below r there remain a, b and the
    // text, three nodes, so none of the refusals changed the tree.
    SetLastError(0);
    EXPECT_TRUE(text.SetAttribute(u"x", u"y").IsEmpty());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_NOINTERFACE));
    // Nothing of the above changed the document.
    EXPECT_EQ(root.SelectNodes(u".//node()").size(), 3u);
    // Only the reserved name is refused, so an instruction with another name can be created.
    CXMLDOMNode pi = document.CreateNode(NODE_PROCESSING_INSTRUCTION, u"style", u"");
    EXPECT_FALSE(pi.IsEmpty());
}

// The document's children are its top-level nodes; an attribute's child is its text, and it has no
// parent or siblings; a comment has no children.
TEST(XmlDom, EachKindOfNodeHasItsOwnRelatives) {
    CXMLDOMDocument document = xmltest::NewDocument();
    CXMLDOMElement root = document.LoadXml(u"<!--c--><r a=\"v\" b=\"w\"><x/></r>");
    ASSERT_FALSE(root.IsEmpty());
    EXPECT_TRUE(document.HasChildNodes());
    CXMLDOMNode comment = document.GetFirstChild();
    EXPECT_EQ(comment.GetNodeType(), NODE_COMMENT);
    // The comment before r is a top-level child of the document and a sibling of its element.
    EXPECT_TRUE(comment.GetNextSibling().IsSameNode(root));
    EXPECT_TRUE(document.GetFirstChildByName(u"r").IsSameNode(root));
    EXPECT_TRUE(comment.GetFirstChild().IsEmpty());
    EXPECT_FALSE(comment.HasChildNodes());

    CXMLDOMNode a = root.GetAttributeNode(u"a");
    ASSERT_FALSE(a.IsEmpty());
    // An attribute's value appears as one text child, while the attribute itself has no parent or
    // siblings.
    EXPECT_TRUE(a.HasChildNodes());
    EXPECT_EQ(a.GetFirstChild().GetNodeType(), NODE_TEXT);
    EXPECT_EQ(a.GetFirstChild().GetText(), u"v");
    EXPECT_TRUE(a.GetNextSibling().IsEmpty());
    EXPECT_TRUE(a.GetNextSiblingByName(u"b").IsEmpty());
    EXPECT_TRUE(a.GetParentNode().IsEmpty());
    EXPECT_TRUE(root.GetFirstChild().GetParentNode().IsSameNode(root));

    // An element and the document take instructions, an element takes CDATA sections.
    CXMLDOMNode pi = document.AppendNewNode(NODE_PROCESSING_INSTRUCTION, u"style", u"");
    EXPECT_EQ(pi.GetNodeType(), NODE_PROCESSING_INSTRUCTION);
    EXPECT_TRUE(pi.GetParentNode().IsSameNode(document));
    // An element accepts an instruction child, just as the document does.
    EXPECT_FALSE(root.AppendNewNode(NODE_PROCESSING_INSTRUCTION, u"inner", u"").IsEmpty());
    CXMLDOMNode cdata = root.AppendNewNode(NODE_CDATA_SECTION, u"", u"");
    EXPECT_EQ(cdata.GetNodeType(), NODE_CDATA_SECTION);
    EXPECT_TRUE(cdata.GetParentNode().IsSameNode(root));
}

// Each kind of node names itself and tells its kind as the DOM does.
TEST(XmlDom, NodesNameTheirKind) {
    CXMLDOMDocument document = xmltest::NewDocument();
    CXMLDOMElement root =
        document.LoadXml(u"<p:r xmlns:p=\"urn:p\" p:a=\"1\" b=\"2\">t<![CDATA[c]]><?style x?><!--n--></p:r>");
    ASSERT_FALSE(root.IsEmpty());
    CXMLDOMNode text = root.GetFirstChild();
    CXMLDOMNode cdata = text.GetNextSibling();
    CXMLDOMNode pi = cdata.GetNextSibling();
    // The xmlns:p declaration is not counted among the attributes, so item 0 is p:a. An empty
    // wrapper reports NODE_INVALID and an empty name.
    struct Row {
        const char* what;
        CXMLDOMNode node;
        LONG type;
        const char16_t* name;
    } rows[] = {
        {"document", document, NODE_DOCUMENT, u"#document"},
        {"prefixed element", root, NODE_ELEMENT, u"p:r"},
        {"prefixed attribute", root.GetAttributes().GetItem(0), NODE_ATTRIBUTE, u"p:a"},
        {"attribute", root.GetAttributes().GetNamedItem(u"b"), NODE_ATTRIBUTE, u"b"},
        {"text", text, NODE_TEXT, u"#text"},
        {"CDATA section", cdata, NODE_CDATA_SECTION, u"#cdata-section"},
        {"instruction", pi, NODE_PROCESSING_INSTRUCTION, u"style"},
        {"comment", pi.GetNextSibling(), NODE_COMMENT, u"#comment"},
        {"no node", CXMLDOMNode(), NODE_INVALID, u""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.node.GetNodeType(), row.type);
        EXPECT_EQ(row.node.GetNodeName(), row.name);
    }
    // The element's text joins the text and the CDATA, "t" and "c". The instruction and the
    // comment add nothing.
    EXPECT_EQ(root.GetText(), u"tc");
}

// An element's text is that of its descendants without the white space around it, unless
// xml:space="preserve" keeps it.
TEST(XmlDom, WhiteSpaceAroundAnElementsTextGoesUnlessPreserved) {
    CXMLDOMDocument document = xmltest::NewDocument();
    CXMLDOMElement root = document.LoadXml(u"<r><k xml:space=\"preserve\"> \t\r\n </k></r>");
    ASSERT_FALSE(root.IsEmpty());
    // Under preserve the spaces and the tab stay, while "\r\n" comes back as "\n".
    EXPECT_EQ(root.GetFirstChild().GetText(), u" \t\n ");
    // Without preserve, text made only of white space comes out empty, both for root and for the
    // document.
    EXPECT_EQ(root.GetText(), u"");
    EXPECT_EQ(document.GetText(), u"");
}

// Wrappers keep what they point at alive: the document object, a replaced tree, a replaced attribute.
TEST(XmlDom, WrappersOutliveWhatReplacedTheirNodes) {
    CXMLDOMNode orphan;
    CXMLDOMNode oldChild;
    CXMLDOMNode replaced;
    {
        CXMLDOMDocument document = xmltest::NewDocument();
        CXMLDOMElement root = document.LoadXml(u"<r a=\"1\"><old>first</old></r>");
        oldChild = root.GetFirstChild();
        // A second load replaces the tree, yet oldChild still reads "first".
        CXMLDOMElement next = document.LoadXml(u"<n>second</n>");
        EXPECT_EQ(next.GetText(), u"second");
        EXPECT_EQ(oldChild.GetText(), u"first");

        // replaced is the attribute a="1". The fresh attribute of the same name takes its place in
        // the map, yet replaced still holds "1" afterwards.
        replaced = next.SetAttribute(u"a", u"1");
        CXMLDOMAttribute fresh = document.CreateAttribute(u"a");
        fresh.SetValue(u"2");
        next.GetAttributes().SetNamedItem(fresh);
        EXPECT_EQ(next.GetAttribute(u"a"), u"2");
        orphan = document.CreateElement(u"never-appended");
        EXPECT_FALSE(next.SetAttribute(u"x", u"y").IsEmpty());
    }
    EXPECT_EQ(oldChild.GetText(), u"first");
    EXPECT_EQ(replaced.GetText(), u"1");
    EXPECT_EQ(orphan.GetNodeName(), u"never-appended");
    // The document wrapper is gone, but the orphan still reaches its document, whose element is
    // next with x set.
    EXPECT_EQ(orphan.GetOwnerDocument().GetDocumentElement().GetAttribute(u"x"), u"y");
}

// A tree that a load replaces is freed, at once or (while wrappers point into it) with the document.
TEST(XmlDom, ReplacedTreesAreFreed) {
    const WCHAR* const text = u"<r a=\"1\"><c>t</c></r>";
    {
        CXMLDOMDocument warm = xmltest::NewDocument(); // libxml2 makes its globals on first use
        warm.LoadXml(text);
    }
    // The watch starts here, so blocks the library keeps from the warm-up load are not counted.
    xmltest::CXmlMemoryWatch watch;
    {
        CXMLDOMDocument document = xmltest::NewDocument();
        ASSERT_FALSE(document.LoadXml(text).IsEmpty());
        ASSERT_FALSE(document.LoadXml(text).IsEmpty());
        // held points into the third tree, which the fourth load replaces. That tree is freed only
        // with the document, and the count must still end at 0.
        CXMLDOMNode held = document.LoadXml(text).GetFirstChild();
        ASSERT_FALSE(document.LoadXml(text).IsEmpty());
        EXPECT_EQ(held.GetText(), u"t");
    }
    EXPECT_EQ(watch.HeldBlocks(), 0u);
}

// A value that memory does not suffice for is not set: the call fails with E_OUTOFMEMORY and the
// attribute keeps the value it had (a new one is not added).
TEST(XmlDom, AValueWithoutMemoryForItLeavesTheAttributeAsItWas) {
    CXMLDOMDocument document = xmltest::NewDocument();
    CXMLDOMElement root = document.LoadXml(u"<r a=\"old\"/>");
    ASSERT_FALSE(root.IsEmpty());
    CXMLDOMAttribute held = root.GetAttributeNode(u"a");
    ASSERT_FALSE(held.IsEmpty());
    const struct {
        const char* what;
        std::function<bool()> change;
    } cases[] = {
        {"the attribute set again", [&] { return !root.SetAttribute(u"a", u"new").IsEmpty(); }},
        {"a new attribute", [&] { return !root.SetAttribute(u"b", u"new").IsEmpty(); }},
        {"the attribute's own value", [&] { return held.SetValue(u"new"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // Allocations fail only inside this block. After each case, a must still read "old"
            // and b must not exist.
            xmltest::CXmlMemoryWatch watch;
            watch.FailAllocations(true);
            SetLastError(0);
            EXPECT_FALSE(c.change());
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_OUTOFMEMORY));
        }
        EXPECT_EQ(root.GetAttribute(u"a"), u"old");
        EXPECT_TRUE(root.GetAttributeNode(u"b").IsEmpty());
    }
    // With memory back, the same call succeeds, which shows the failure came from the allocations.
    EXPECT_TRUE(held.SetValue(u"new")) << "with memory again";
    EXPECT_EQ(root.GetAttribute(u"a"), u"new");
}

// An element moved out of the element that declares its prefix keeps its namespace: the document
// written and read again still has the element in it.
TEST(XmlDom, AMovedElementTakesItsNamespaceAlong) {
    CXMLDOMDocument document = xmltest::NewDocument();
    CXMLDOMElement root = document.LoadXml(u"<r><a xmlns:p=\"urn:x\"><p:item/></a><b/></r>");
    ASSERT_FALSE(root.IsEmpty());
    CXMLDOMNode item = root.SelectSingleNode(u"a/*");
    // item leaves a, the element that declares p, and moves under b.
    ASSERT_TRUE(root.SelectSingleNode(u"b").AppendChild(item).IsSameNode(item));
    // Reformat writes the document and reads it again. The XPath then looks for the element by
    // namespace URI and local name rather than by prefix.
    ASSERT_TRUE(document.Reformat(CXMLDOMDocument::FormatOptions()));
    EXPECT_FALSE(document.GetDocumentElement()
                     .SelectSingleNode(u"b/*[namespace-uri()='urn:x' and local-name()='item']")
                     .IsEmpty());
}

} // namespace
