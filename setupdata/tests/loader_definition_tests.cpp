// A setup definition with every section loads from the application folder into the records, the
// properties and the texts of the data object.
#include <gtest/gtest.h>

#include "jxsetupdata/JxFileActionState.h"
#include "loader_support.h"

using namespace JxSetup::Data;
using jxloadertest::LoaderTest;

namespace {

// Writes the full fixture definition and loads it before each test. A failed load stops the test
// and dumps the log.
class LoaderDefinition : public LoaderTest {
protected:
    void SetUp() override {
        jxloadertest::WriteDefinition(jxloadertest::ReadFixture("setup_full.jxsetup"));
        ASSERT_TRUE(m_Data.LoadConfiguration()) << m_Log.Dump();
    }
};

// Every attribute of a SetupFile row lands in the field of its name; a Prerequisite row reads
// only its own subset, whatever else the element carries.
struct FileField {
    const char* attribute;
    // Turns the field into text. Each field must be constructible as a std::u16string.
    std::u16string (*read)(const JxFileData& record); // the field's text, whatever its type
    // True when a Prerequisite row also reads this attribute. Otherwise that row's field must stay
    // empty.
    bool prerequisite;
};

// #field turns the field name into the attribute name, so the table works only where an attribute
// and its field share a name. The lambda captures nothing, so it converts to the plain function
// pointer in FileField.
#define JX_FILE_FIELD(field, prerequisite)                                                                   \
    FileField {                                                                                              \
#field, [](const JxFileData& record) { return std::u16string(record.field); }, prerequisite          \
    }

// The texts few rows set live in the record's side block.
#define JX_RARE_FIELD(field, prerequisite)                                                                   \
    FileField {                                                                                              \
#field, [](const JxFileData& record) { return std::u16string(record.Rare().field); }, prerequisite   \
    }

// Each entry names an attribute that the fixture sets to "f-" followed by that attribute's name.
// The loop below checks every entry against both the first file row and the prerequisite row.
const FileField kFileFields[] = {
    JX_FILE_FIELD(name, true),
    JX_FILE_FIELD(featurename, true),
    JX_FILE_FIELD(componentid, true),
    JX_FILE_FIELD(resource, false),
    JX_FILE_FIELD(copymode, false),
    JX_FILE_FIELD(is64bit, false),
    JX_FILE_FIELD(featurecheck, false),
    JX_RARE_FIELD(altmvexpath, false),
    JX_FILE_FIELD(sha, false),
    JX_FILE_FIELD(size, false),
    JX_RARE_FIELD(start, false),
    JX_RARE_FIELD(startcondition, false),
    JX_RARE_FIELD(installallcontainedlanguages, false),
    JX_RARE_FIELD(ignorerebootrequest, false),
    JX_RARE_FIELD(forcerebootrequest, false),
    JX_RARE_FIELD(renameiflocked, false),
    JX_RARE_FIELD(renameexistentfile, false),
    JX_RARE_FIELD(renameexistentfileto, false),
    JX_RARE_FIELD(isstopable, false),
    JX_RARE_FIELD(stopprocess, false),
    JX_RARE_FIELD(stopprocessdescriptor, false),
    JX_RARE_FIELD(isprerequisite, true),
    JX_RARE_FIELD(prerequisitearg, true),
    JX_RARE_FIELD(prqrebootcode, true),
    JX_RARE_FIELD(prqtimeout, true),
    JX_RARE_FIELD(prqactiontext, true),
    JX_RARE_FIELD(prqrequiresreboot, true),
    JX_RARE_FIELD(prq64bit, true),
    JX_RARE_FIELD(prqcmd, true),
    JX_RARE_FIELD(prqcancelonfail, true),
    JX_RARE_FIELD(prqerrorcode, true),
    JX_RARE_FIELD(prqerrormessage, true),
    JX_RARE_FIELD(prqshowoverview, true),
    JX_RARE_FIELD(prqoverviewcondition, true),
    JX_RARE_FIELD(prqoverviewmessage, true),
    JX_RARE_FIELD(checkremotewarning, false),
    JX_RARE_FIELD(remotewarningcondition, false),
    JX_RARE_FIELD(remotewarningcomponent, false),
    JX_FILE_FIELD(targetdir, false),
    JX_FILE_FIELD(condition, false),
    JX_RARE_FIELD(scfile, false),
    JX_RARE_FIELD(scname, false),
    JX_RARE_FIELD(sctarget, false),
    JX_RARE_FIELD(scdescription, false),
    JX_RARE_FIELD(sciconpath, false),
    JX_RARE_FIELD(sciconindex, false),
    JX_RARE_FIELD(appid, false),
    JX_RARE_FIELD(syssearchfile, false),
    JX_RARE_FIELD(syssearchfound, false),
    JX_RARE_FIELD(syssearchversion, false),
    JX_RARE_FIELD(reconfigxml, false),
    JX_RARE_FIELD(reconfigxmlcondition, false),
};

TEST_F(LoaderDefinition, FileRowsFillTheFieldsOfTheirAttributes) {
    // The fixture has two SetupFile rows and one Prerequisite row, and the loaded lists must match
    // those counts.
    ASSERT_EQ(m_Data.m_Files.size(), 2u);
    ASSERT_EQ(m_Data.m_Prerequisites.size(), 1u);
    const JxFile& file = m_Data.m_Files[0];
    const JxFile& prerequisite = m_Data.m_Prerequisites[0];
    for (const FileField& field : kFileFields) {
        const std::u16string expected = jxtext::W(std::string("f-") + field.attribute);
        EXPECT_EQ(jxtext::N(field.read(file)), jxtext::N(expected)) << field.attribute;
        // A field outside the prerequisite subset must read empty on the prerequisite row, even
        // though the element carries its attribute.
        EXPECT_EQ(jxtext::N(field.read(prerequisite)), field.prerequisite ? jxtext::N(expected) : "")
            << "prerequisite " << field.attribute;
    }
    // Metadata fields are never read from the definition.
    EXPECT_EQ(file.version, u"");
    // These stay empty after the load whatever the element carries, since they are never read from
    // the definition.
    EXPECT_EQ(file.lastwritetime, u"");
    EXPECT_EQ(file.language, u"");
    // Both file lists hold the same rows in the same order.
    ASSERT_EQ(m_Data.m_SetupFiles.Count(m_Data.m_Files), 2u);
    EXPECT_EQ(m_Data.m_SetupFiles.Loaded(m_Data.m_Files, 0).Rare().reconfigxmlcondition,
              u"f-reconfigxmlcondition");
    EXPECT_EQ(m_Data.m_SetupFiles.Loaded(m_Data.m_Files, 1).name, u"readme.txt");
    EXPECT_EQ(m_Data.m_Files[1].sha, u"") << "a missing attribute reads as empty text";
    // Comparing addresses shows that the second row shares the side block of a default-built
    // JxFile rather than having one of its own.
    EXPECT_EQ(&m_Data.m_Files[1].Rare(), &JxFile().Rare()) << "a row without rare texts has no block of them";
}

TEST_F(LoaderDefinition, ProductSetupServiceAndProductProperties) {
    const JxProductInfo& product = m_Data.m_ProductInfo;
    // The productid, name, version and the other product texts are taken verbatim from the
    // fixture.
    EXPECT_EQ(product.productid, u"{6F1C2A34-0B7D-4E8A-9C21-5D3E7F0A1B2C}");
    EXPECT_EQ(product.productname, u"Brellwick Suite");
    EXPECT_EQ(product.version, u"5.2.0.118");
    EXPECT_EQ(product.DisplayIcon, u"[INSTALLDIR]app.exe,0") << "texts stay unexpanded";
    EXPECT_EQ(product.languages, u"1033;1031");
    EXPECT_EQ(product.exclusive, u"true");
    EXPECT_EQ(product.packagecode, u"PKG-0815");
    EXPECT_EQ(std::u16string(m_Data.GetProductId()), product.productid);
    // The load also copies product values into properties, and its log records the version.
    EXPECT_EQ(m_Data.GetPropertyValue(u"_PRODUCTID"), product.productid);
    EXPECT_EQ(m_Data.GetPropertyValue(u"_PRODUCTVERSION"), u"5.2.0.118");
    EXPECT_EQ(m_Data.GetPropertyValue(u"Languages"), u"1033;1031");
    EXPECT_TRUE(m_Log.Has("HP_INFO", "Product version 5.2.0.118"));

    EXPECT_EQ(m_Data.m_SetupSvc.setupsvcdir, u"[CommonAppDataFolder]Tolvane\\SetupSVC");
    EXPECT_EQ(m_Data.m_SetupSvc.setupsvcfile, u"SetupSVC.exe");
    EXPECT_EQ(m_Data.m_SetupSvc.setupsvcname, u"JxSetupSvc");
    // IsComplete holds here because the folder, file and name are all set.
    EXPECT_TRUE(m_Data.m_SetupSvc.IsComplete());
    // The whole text stays with the object, and its root element.
    EXPECT_NE(m_Data.GetConfigurationXml().find(u"<SetupSVC"), std::u16string::npos);
    EXPECT_EQ(m_Data.GetConfigurationRootElement().GetNodeName(), u"Setup");
}

// The parsed tree is not kept after the load; a module that asks for the root element gets the
// tree of the loaded text, made once, with its rows.
TEST_F(LoaderDefinition, TheTreeIsFreedAfterTheLoadAndMadeAgainWhenAsked) {
    // Right after the load no parsed tree is held; it is made only when a module asks for it.
    EXPECT_TRUE(m_Data.m_ConfigRoot.IsEmpty()) << "the load keeps no tree";
    const CXMLDOMElement root = m_Data.GetConfigurationRootElement();
    ASSERT_EQ(root.GetNodeName(), u"Setup");
    EXPECT_FALSE(root.GetFirstChildByName(u"SetupFiles").GetFirstChildByName(u"SetupFile").IsEmpty());
    // A second request gives back the same node, not a fresh parse.
    EXPECT_TRUE(m_Data.GetConfigurationRootElement().IsSameNode(root)) << "made once, then kept";

    // A later load whose text does not parse leaves no tree to make; a good one gives its own.
    jxloadertest::WriteDefinition("<Setup productid=");
    EXPECT_FALSE(m_Data.LoadConfiguration());
    // After the failed load, asking for the tree gives an empty element, not the tree of the
    // earlier good load.
    EXPECT_TRUE(m_Data.GetConfigurationRootElement().IsEmpty());
    jxloadertest::WriteDefinition(
        "<Setup productid=\"{5A3E9C21-4B7D-4F60-9A12-7C0E2D4B8F31}\" version=\"2.0\"/>");
    ASSERT_TRUE(m_Data.LoadConfiguration()) << m_Log.Dump();
    // The next good load gives the tree of its own text; the version attribute proves that.
    EXPECT_EQ(m_Data.GetConfigurationRootElement().GetAttribute(u"version"), u"2.0");
}

// The text is kept after the load in a narrower form than the program's own: a module that asks
// for it gets every character back as the load read it, whatever the file's encoding, and so does
// the tree made again from it.
TEST_F(LoaderTest, TheKeptTextGivesBackEveryCharacterOfTheDefinition) {
    // The text has CRLF line ends and characters beyond ASCII, one of them needing a surrogate
    // pair in UTF-16. This checks that neither the kept form nor the read-back loses or alters
    // anything.
    const std::u16string text =
        u"<Setup productid=\"{5A3E9C21-4B7D-4F60-9A12-7C0E2D4B8F31}\" version=\"1.0\"\r\n"
        u"       title=\"Gr\u00FC\u00DFe \u20AC \U0001D11E \u65E5\u672C\"/>\r\n";
    const std::string utf8 = jxtext::Utf16ToUtf8(text);
    struct Case {
        const char* encoding;
        std::string bytes; // a byte-order mark is not part of the text
    };
    // The cases are UTF-16LE with and without a byte-order mark, and UTF-8 with its mark.
    const Case cases[] = {
        {"UTF-16LE with its mark", jxloadertest::Utf16LeBytes(text, true)},
        {"UTF-16LE without a mark", jxloadertest::Utf16LeBytes(text, false)},
        {"UTF-8 with its mark", "\xEF\xBB\xBF" + utf8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoding);
        jxloadertest::WriteDefinitionBytes(c.bytes);
        ASSERT_TRUE(m_Data.LoadConfiguration()) << m_Log.Dump();
        // The returned text must equal the source without the mark, line ends included.
        EXPECT_EQ(m_Data.GetConfigurationXml(), text);
        const CXMLDOMElement root = m_Data.GetConfigurationRootElement();
        ASSERT_FALSE(root.IsEmpty());
        // The attribute read from the tree made from the kept text must also come back whole.
        EXPECT_EQ(root.GetAttribute(u"title"), u"Gr\u00FC\u00DFe \u20AC \U0001D11E \u65E5\u672C");
    }
}

// A definition of many rows is kept in a fraction of its text and given back whole, through the
// text and the tree a module asks for; a later load keeps its own text instead.
TEST_F(LoaderTest, AKeptDefinitionOfManyRowsComesBackWholeAfterEachLoad) {
    // Builds a definition with the given version and a number of SetupFile rows, named bin\m0.dll
    // upwards, each line ending in CRLF.
    const auto definition = [](const char* version, int rows) {
        std::string text = "<Setup productid=\"{5A3E9C21-4B7D-4F60-9A12-7C0E2D4B8F31}\" version=\"" +
                           std::string(version) + "\">\r\n  <SetupFiles>\r\n";
        for (int i = 0; i < rows; ++i)
            text += "    <SetupFile name=\"bin\\m" + std::to_string(i) +
                    ".dll\" featurename=\"Core\" componentid=\"{5A3E9C21-0001-4000-8000-000000000001}\" "
                    "copymode=\"always\"/>\r\n";
        return text + "  </SetupFiles>\r\n</Setup>\r\n";
    };
    // A large load is followed by a small one, so the second pass also checks that nothing of the
    // first load's text or tree is left.
    for (const auto& [version, rows] : {std::pair{"1.0", 5000}, std::pair{"2.0", 3}}) {
        SCOPED_TRACE(version);
        const std::string text = definition(version, rows);
        jxloadertest::WriteDefinition(text);
        ASSERT_TRUE(m_Data.LoadConfiguration()) << m_Log.Dump();
        EXPECT_EQ(m_Data.GetConfigurationXml(), jxtext::W(text));
        const CXMLDOMElement root = m_Data.GetConfigurationRootElement();
        EXPECT_EQ(root.GetAttribute(u"version"), jxtext::W(version));
        int count = 0;
        std::u16string last;
        // Counts the SetupFile siblings and keeps the last name. This proves every row is there
        // and in order.
        for (CXMLDOMNode row = root.GetFirstChildByName(u"SetupFiles").GetFirstChildByName(u"SetupFile");
             !row.IsEmpty(); row = row.GetNextSiblingByName(u"SetupFile"), ++count)
            last = row.GetAttribute(u"name");
        EXPECT_EQ(count, rows);
        EXPECT_EQ(last, u"bin\\m" + jxtext::W(std::to_string(rows - 1)) + u".dll");
        // For the 5000-row text, the kept form must hold fewer than a tenth as many elements as
        // the text has bytes.
        if (rows > 1000)
            EXPECT_LT(m_Data.m_ConfigurationXml.size() * 10, text.size());
    }
}

// Kept bytes that do not give the text back whole give none, with an error line, and no tree.
TEST_F(LoaderDefinition, AKeptTextThatCannotBeReadBackGivesNoTextAndSaysSo) {
    // A good load logs no read-back error.
    EXPECT_FALSE(m_Log.Has("ERROR", "cannot be read back"));
    // Cuts the kept bytes in half so they can no longer give the text back.
    m_Data.m_ConfigurationXml.resize(m_Data.m_ConfigurationXml.size() / 2);
    EXPECT_TRUE(m_Data.GetConfigurationXml().empty());
    EXPECT_TRUE(m_Log.Has("ERROR", "The kept text of the setup definition cannot be read back."))
        << m_Log.Dump();
    // With no readable text, no tree can be made either.
    EXPECT_TRUE(m_Data.GetConfigurationRootElement().IsEmpty());
}

TEST_F(LoaderDefinition, ConditionsReadTheFirstSectionAndCompareTheirFlagsExactly) {
    // Two rows are expected: a comment inside the section is not a row, and a second section of
    // the same kind is ignored.
    ASSERT_EQ(m_Data.m_InstallConditions.size(), 2u)
        << "the comment is no row; the second section is not read";
    const JxCondition& os = m_Data.m_InstallConditions[0];
    EXPECT_EQ(os.condition, u"VersionNT >= 601");
    EXPECT_EQ(os.text, u"@MSG_OS");
    EXPECT_TRUE(os.showonupdate);
    // Flags count only for the exact text "true"; "TRUE" and "True" read as false.
    EXPECT_FALSE(os.showinoverview) << "\"TRUE\" is not \"true\"";
    EXPECT_FALSE(os.optional) << "install conditions do not read optional";
    EXPECT_FALSE(m_Data.m_InstallConditions[1].showonupdate) << "\"True\" is not \"true\"";

    // System recommendations come from their own section and, unlike install conditions, read the
    // optional flag.
    ASSERT_EQ(m_Data.m_SystemRecommendations.size(), 1u);
    const JxCondition& memory = m_Data.m_SystemRecommendations[0];
    EXPECT_EQ(memory.condition, u"PhysicalMemory > 2048");
    EXPECT_TRUE(memory.optional);
    EXPECT_FALSE(memory.showonupdate);
    EXPECT_TRUE(memory.showinoverview);
}

TEST_F(LoaderDefinition, SequencesAndThePageSequence) {
    ASSERT_EQ(m_Data.m_PropertyActions.size(), 1u);
    const JxSequenceEntry& property = m_Data.m_PropertyActions[0];
    EXPECT_EQ(property.name, u"CustomAction");
    EXPECT_EQ(property.modulename, u"addon.dll");
    EXPECT_EQ(property.functionname, u"Compute");
    EXPECT_EQ(property.argument, u"/x");
    // Property actions carry the shutdown and startup fields but never a condition.
    EXPECT_EQ(property.condition, u"") << "property actions have no condition";
    EXPECT_EQ(property.shutdownaction, u"stop");
    EXPECT_EQ(property.startupaction, u"start");
    EXPECT_TRUE(property.enablefeature);
    EXPECT_FALSE(property.disablefeature);

    // Execute actions keep their file order. The CustomAction row reads condition, component,
    // feature, install mode and action text.
    ASSERT_EQ(m_Data.m_ExecuteActions.size(), 2u);
    EXPECT_EQ(m_Data.m_ExecuteActions[0].name, u"CopyFiles");
    EXPECT_EQ(m_Data.m_ExecuteActions[0].actiontext, u"[ACT_COPY]");
    const JxSequenceEntry& custom = m_Data.m_ExecuteActions[1];
    EXPECT_EQ(custom.name, u"CustomAction");
    EXPECT_EQ(custom.modulename, u"ca.dll");
    EXPECT_EQ(custom.functionname, u"Run");
    EXPECT_EQ(custom.argument, u"a");
    EXPECT_EQ(custom.condition, u"NOT Quiet");
    EXPECT_EQ(custom.componentid, u"{C1}");
    EXPECT_EQ(custom.featurename, u"Core");
    EXPECT_EQ(custom.installmode, u"Install");
    EXPECT_EQ(custom.actiontext, u"t");
    EXPECT_EQ(custom.shutdownaction, u"") << "execute actions leave the property-action fields empty";
    EXPECT_TRUE(custom.enablefeature);
    EXPECT_TRUE(custom.disablefeature);

    // The fixture's page sequence has neither sequences nor stages: the sequencer refuses it and
    // the load goes on (a quiet run needs no pages).
    EXPECT_TRUE(m_Log.Has("LP_INFO", "==> procesing ui sequence."));
    EXPECT_TRUE(m_Log.Has("ERROR", "Error processing UiSequences."));
    EXPECT_TRUE(m_Log.Has("LP_INFO", "<== procesing ui sequence."));
    EXPECT_FALSE(m_Data.GetUiSequencer()->IsOk());
    // No missing-definition warning appears, because a page sequence exists and is only refused.
    EXPECT_FALSE(m_Log.Has("WARNING", "No ui seqeunce definition found"));
}

TEST_F(LoaderDefinition, FeaturesWithTheirComponents) {
    ASSERT_EQ(m_Data.m_Features.size(), 2u);
    const JxFeature& core = m_Data.m_Features[0];
    EXPECT_EQ(core.name, u"Core");
    EXPECT_EQ(core.visible, u"true");
    EXPECT_EQ(core.title, u"@FEAT_CORE");
    EXPECT_EQ(core.description, u"The core");
    EXPECT_EQ(core.mode, u"force");
    EXPECT_EQ(core.icon, u"core.ico");
    EXPECT_EQ(core.sm_icon, u"core_s.ico");
    EXPECT_EQ(core.group, u"base");
    EXPECT_EQ(core.producttype, u"Business");
    EXPECT_EQ(core.productgeneratoin, u"7");
    EXPECT_EQ(core.rebootcondition, u"RebootNeeded");
    EXPECT_EQ(core.invisiblecondition, u"Hidden");
    // The first feature's activatable value matches "true" without regard to case. The second
    // feature's value differs in more than case, so it stays false.
    EXPECT_TRUE(core.m_Activatable) << "activatable ignores case";
    EXPECT_FALSE(m_Data.m_Features[1].m_Activatable) << "only \"true\" counts";
    EXPECT_EQ(m_Data.m_Features[1].dependson, u"Core");

    ASSERT_EQ(core.components.size(), 2u);
    const JxComponent& c1 = core.components[0];
    // Pointers to the component's text fields, paired by position with the expected values below.
    // Both arrays must list their entries in the same order.
    const std::u16string JxComponent::*texts[] = {&JxComponent::condition,
                                                  &JxComponent::sxssharecountername,
                                                  &JxComponent::excludefromupdate,
                                                  &JxComponent::installifexist,
                                                  &JxComponent::featurecheck,
                                                  &JxComponent::issignature,
                                                  &JxComponent::iscustomization,
                                                  &JxComponent::mvexaltdir,
                                                  &JxComponent::upgradeonproductlevel,
                                                  &JxComponent::updateiffeatureinstalled,
                                                  &JxComponent::allowcomponentoutsourcing,
                                                  &JxComponent::componentoutsourcinglocation,
                                                  &JxComponent::dontstoreindatawpk,
                                                  &JxComponent::extractaswpk,
                                                  &JxComponent::extractsupportfile};
    const char16_t* expected[] = {u"c-cond",  u"c-sxs",      u"c-exclude",   u"c-ifexist", u"c-fcheck",
                                  u"c-sig",   u"c-custom",   u"c-alt",       u"c-level",   u"c-update",
                                  u"c-allow", u"c-location", u"c-dontstore", u"c-wpk",     u"c-support"};
    for (size_t i = 0; i < std::size(texts); ++i)
        EXPECT_EQ(c1.*texts[i], expected[i]) << jxtext::N(expected[i]);
    EXPECT_EQ(c1.id, u"{C1}");
    EXPECT_EQ(c1.destinationdir, u"[INSTALLDIR]");
    EXPECT_EQ(c1.installmode, u"shared");
    EXPECT_FALSE(c1.forced);

    // The component map holds each feature's rows by their ids.
    ASSERT_EQ(m_Data.m_Components.size(), 3u);
    // The map holds three ids across the two features. Core's second component and the second
    // feature's component have different destination folders, and each id maps to its own.
    EXPECT_EQ(m_Data.m_Components.at(u"{C3}").destinationdir, u"[INSTALLDIR]second");
    EXPECT_EQ(core.components[1].destinationdir, u"[INSTALLDIR]first");
    EXPECT_EQ(m_Data.GetComponent(u"{C2}").destinationdir, u"[INSTALLDIR]first");
    EXPECT_EQ(m_Data.GetComponentOfFeature(u"{C2}", core).destinationdir, u"[INSTALLDIR]first");
    // Asking a feature for a component that belongs to another feature gives an empty component,
    // with an empty id.
    EXPECT_EQ(m_Data.GetComponentOfFeature(u"{C3}", core).id, u"") << "another feature's component";
}

TEST_F(LoaderDefinition, PropertiesAndLocalisedTexts) {
    EXPECT_EQ(m_Data.GetPropertyValue(u"INSTALLDIR"), u"C:\\Program Files (x86)\\Tolvane\\Brellwick\\");
    // GetPropertyValue gives the plain default of a protected property, while the map returned by
    // GetAllProperties holds it in scrambled form.
    EXPECT_EQ(m_Data.GetPropertyValue(u"__ServerPassword"), u"s3cr3t-default");
    const JxPropertyMap all = m_Data.GetAllProperties();
    ASSERT_TRUE(all.count(u"__ServerPassword"));
    EXPECT_NE(all.at(u"__ServerPassword"), u"s3cr3t-default") << "a protected default is kept scrambled";
    EXPECT_EQ(m_Data.GetPropertyValue(u"LockedValue"), u"fixed");
    EXPECT_TRUE(m_Data.IsPropertyLocked(u"LockedValue"));
    // A locked property refuses a new value, and SetProperty returns false.
    EXPECT_FALSE(m_Data.SetProperty(u"LockedValue", u"other", 1));
    // The same text key expands to a different localised text for each language id.
    EXPECT_EQ(m_Data.ExpandPropertiesForLanguage(u"[MSG_WELCOME]", u"1031"), u"Willkommen");
    EXPECT_EQ(m_Data.ExpandPropertiesForLanguage(u"[MSG_WELCOME]", u"1033"), u"Welcome");
}

TEST_F(LoaderDefinition, RegistryRowsGoToEveryListWhoseTestTheyPass) {
    // Collects the keys of a list in order, so each list can be compared as a whole.
    auto keys = [](const std::vector<JxRegValue>& list) {
        std::vector<std::u16string> out;
        for (const JxRegValue& value : list)
            out.push_back(value.key);
        return out;
    };
    using Keys = std::vector<std::u16string>;
    // One row passes every test and so appears in all six lists. The other rows reach only the
    // lists whose test they pass.
    EXPECT_EQ(keys(m_Data.m_RegValuesInstall), (Keys{u"Software\\Tolvane", u"OnlyInstall"}));
    EXPECT_EQ(keys(m_Data.m_RegValuesUninstall), (Keys{u"Software\\Tolvane", u"OnlyUninstall"}));
    EXPECT_EQ(keys(m_Data.m_RegValuesSetProperty), (Keys{u"Software\\Tolvane"}));
    EXPECT_EQ(keys(m_Data.m_RegValuesFeatureCheck), (Keys{u"Software\\Tolvane"}));
    EXPECT_EQ(keys(m_Data.m_RegValuesDeleteOnUpdate), (Keys{u"Software\\Tolvane"}));
    EXPECT_EQ(keys(m_Data.m_RegValuesRestore), (Keys{u"Software\\Tolvane", u"UpperCaseMode"}));

    const JxRegValue& path = m_Data.m_RegValuesInstall[0];
    EXPECT_EQ(path.featurename, u"Core");
    EXPECT_EQ(path.componentid, u"{C1}");
    EXPECT_EQ(path.root, u"HKLM");
    EXPECT_EQ(path.valuename, u"Path");
    EXPECT_EQ(path.type, u"REG_SZ");
    EXPECT_EQ(path.value, u"[INSTALLDIR]");
    EXPECT_EQ(path.mode, u"iu");
    EXPECT_EQ(path.plattform, u"x86;x64");
    EXPECT_EQ(path.increment, u"r-inc");
    EXPECT_EQ(path.setproperty, u"OLDPATH");
    EXPECT_EQ(path.installcondition, u"r-icond");
    EXPECT_EQ(path.deinstallcondition, u"r-dcond");
    EXPECT_EQ(path.overwriteonupdate, u"r-ovu");
    EXPECT_EQ(path.overwriteonupgrade, u"r-ovg");
    EXPECT_TRUE(path.enablefeature);
    EXPECT_FALSE(path.disablefeature);
    // The values found at run time start empty or zero after the load.
    EXPECT_EQ(path.m_StringValue, u"");
    EXPECT_EQ(path.m_NumericValue, 0);
    EXPECT_EQ(path.m_Found, 0);
}

TEST_F(LoaderDefinition, SelfRegisteringFilesServicesAndApplications) {
    ASSERT_EQ(m_Data.m_SelfRegFiles.size(), 1u);
    EXPECT_EQ(m_Data.m_SelfRegFiles[0].file, u"com.dll");
    EXPECT_EQ(m_Data.m_SelfRegFiles[0].plattform, u"x86");
    EXPECT_EQ(m_Data.m_SelfRegFiles[0].unregonupdate, u"true");
    EXPECT_TRUE(m_Data.m_SelfRegFiles[0].enablefeature);
    ASSERT_EQ(m_Data.m_SelfUnregFiles.size(), 1u);
    EXPECT_EQ(m_Data.m_SelfUnregFiles[0].file, u"old.dll");
    // Rows that unregister files never read unregonupdate, so it stays empty.
    EXPECT_EQ(m_Data.m_SelfUnregFiles[0].unregonupdate, u"") << "unregister rows have no unregonupdate";
    EXPECT_TRUE(m_Data.m_SelfUnregFiles[0].disablefeature);

    ASSERT_EQ(m_Data.m_InstallServices.size(), 1u);
    const JxService& service = m_Data.m_InstallServices[0];
    EXPECT_EQ(service.name, u"BrellSvc");
    EXPECT_EQ(service.argument, u"-svc");
    EXPECT_EQ(service.start, u"true");
    EXPECT_EQ(service.file, u"svc.exe");
    EXPECT_EQ(service.starttype, u"auto");
    EXPECT_TRUE(service.startservicewithconfigsettings);
    EXPECT_EQ(service.deleteserviceonupdate, u"s-delete");
    EXPECT_EQ(service.shutdownoption, u"s-option");
    EXPECT_EQ(service.shutdownmodule, u"s-module");
    EXPECT_EQ(service.shutdownfunction, u"s-function");
    EXPECT_EQ(service.shutdownparam, u"s-param");
    // Reading the service rows must not log a start-type lookup error.
    EXPECT_FALSE(m_Log.Has("ERROR", "GetStoredServiceStartType"));
    ASSERT_EQ(m_Data.m_UninstallServices.size(), 1u);
    const JxService& old = m_Data.m_UninstallServices[0];
    EXPECT_EQ(old.name, u"OldSvc");
    EXPECT_EQ(old.starttype, u"manuell");
    // Uninstall service rows do not read startservicewithconfigsettings, so it stays false.
    EXPECT_FALSE(old.startservicewithconfigsettings) << "unregister rows do not read it";
    EXPECT_EQ(old.deleteserviceonupdate, u"u-delete");
    EXPECT_TRUE(old.disablefeature);
    EXPECT_EQ(old.shutdownmodule, u"u-module");

    ASSERT_EQ(m_Data.m_InstallApps.size(), 1u);
    const JxApplication& tool = m_Data.m_InstallApps[0];
    EXPECT_EQ(tool.path, u"[INSTALLDIR]tool.exe");
    EXPECT_EQ(tool.argument, u"/init");
    EXPECT_EQ(tool.wait, u"true");
    EXPECT_EQ(tool.hidden, u"true");
    EXPECT_EQ(tool.ignorereturncode, u"false");
    EXPECT_EQ(tool.successcode, u"0;3010");
    EXPECT_EQ(tool.useshellexecute, u"false");
    EXPECT_EQ(tool.plattform, u"x64");
    EXPECT_EQ(tool.condition, u"NOT Installed");
    EXPECT_EQ(tool.execfromwrap, u"false");
    EXPECT_EQ(tool.timeout, u"120");
    EXPECT_EQ(tool.rebootcode, u"3010");
    EXPECT_EQ(tool.execonlyifcopied, u"true");
    EXPECT_TRUE(tool.enablefeature);
    EXPECT_FALSE(tool.disablefeature);
    ASSERT_EQ(m_Data.m_UninstallApps.size(), 1u);
    EXPECT_EQ(m_Data.m_UninstallApps[0].path, u"uninstall.exe");
    EXPECT_TRUE(m_Data.m_UninstallApps[0].disablefeature);
    // Launch-at-end and finish-dialog applications each get their own list.
    ASSERT_EQ(m_Data.m_LaunchAtEndApps.size(), 1u);
    EXPECT_EQ(m_Data.m_LaunchAtEndApps[0].path, u"end.exe");
    ASSERT_EQ(m_Data.m_FinishDialogApps.size(), 1u);
    EXPECT_EQ(m_Data.m_FinishDialogApps[0].wait, u"false");
}

TEST_F(LoaderDefinition, ASecondLoadReplacesTheRowsAndTheProperties) {
    // Sets state the second load must clear, plus the one property it must keep.
    m_Data.SetProperty(u"FromCommandLine", u"1", 1);
    m_Data.SetProperty(u"_SkipCleaningTaskAction", u"true", 1);
    // A position into the old file list; after the reload it would point at rows that are gone.
    m_Data.m_WatchProcessFiles.push_back(1);
    ASSERT_TRUE(m_Data.LoadConfiguration());
    EXPECT_EQ(m_Data.m_Files.size(), 2u);
    EXPECT_EQ(m_Data.m_SetupFiles.Count(m_Data.m_Files), 2u);
    EXPECT_EQ(m_Data.m_Features.size(), 2u);
    EXPECT_EQ(m_Data.m_RegValuesInstall.size(), 2u);
    EXPECT_EQ(m_Data.m_InstallConditions.size(), 2u);
    EXPECT_TRUE(m_Data.m_WatchProcessFiles.empty()) << "positions into the old file list are gone";
    EXPECT_EQ(m_Data.GetPropertyValue(u"FromCommandLine"), u"") << "earlier properties are gone";
    // The kept property is carried across the load and logged with its value.
    EXPECT_EQ(m_Data.GetPropertyValue(u"_SkipCleaningTaskAction"), u"true") << "except this one";
    EXPECT_TRUE(m_Log.Has("LP_INFO", "_SkipCleaningTaskAction = true"));
}

// A second load replaces the loaded rows. While the file actions may refer to them (they have
// their lists of rows, or they have begun), the old list goes to their state whole, each row where
// it was; with nothing referring to it, it is freed.
TEST_F(LoaderDefinition, ASecondLoadHandsTheOldRowsToTheFileActionsOnlyWhileTheyMayReferToThem) {
    // Each case sets whether the file actions are initialized and whether they hold rows, and says
    // whether the old list must be kept. The list is kept unless both are false.
    struct Case {
        bool initialized;
        bool rows;
        bool kept;
    };
    const Case cases[] = {
        {false, false, false}, {false, true, true}, {true, false, true}, {true, true, true}};
    JxFileActionState& state = m_Data.GetFileActionState();
    for (const Case& c : cases) {
        // Each case starts from an empty state, so earlier passes of the loop cannot decide the
        // result.
        state.m_DefinitionRows.clear();
        state.m_EarlierLoads.clear();
        state.m_bInitialized = c.initialized;
        ASSERT_FALSE(m_Data.m_Files.empty());
        // The row's address is taken before the load. It may be dereferenced afterwards only when
        // the old list was kept.
        const JxFile* first = &m_Data.m_Files.front();
        const std::u16string name = first->name;
        if (c.rows)
            state.m_DefinitionRows[first->componentid].push_back(*first);
        ASSERT_TRUE(m_Data.LoadConfiguration()) << m_Log.Dump();
        ASSERT_EQ(state.m_EarlierLoads.size(), c.kept ? 1u : 0u) << c.initialized << c.rows;
        if (c.kept) {
            // The kept list is the old one moved whole, so the first row sits at the same address
            // and still reads its old name.
            EXPECT_EQ(&state.m_EarlierLoads[0].front(), first) << "the row stays where it was";
            EXPECT_EQ(first->name, name);
        }
    }
}

} // namespace
