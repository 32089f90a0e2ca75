// Properties from the command line and from the reconfiguration files, and the update mode set
// from its keyword.
#include <gtest/gtest.h>

#include <optional>

#include "jxtest/packaged_files.h"
#include "loader_support.h"

using namespace JxSetup::Data;
using jxloadertest::LoaderTest;

namespace {

// Product id that every test's data gets in SetUp. The maintenance folder path the tests build
// ends in this id, and LoadPropertiesFromReconfig reads the setup.reconfig found in that folder.
const std::u16string kProductId = u"{5A0C7E11-3B2D-4C4F-8E9A-0D1B2C3D4E5F}";

// Wraps property rows and setup-string rows in the Reconfig, Properties and SetupStrings layout
// that the merge reads. strings defaults to empty, so most callers pass property rows only.
std::string ReconfigText(const std::string& properties, const std::string& strings = "") {
    return "<Reconfig><Properties>" + properties + "</Properties><SetupStrings>" + strings +
           "</SetupStrings></Reconfig>";
}

class CommandLine : public LoaderTest {
protected:
    // Each test starts with the product id set, so a maintenance folder exists unless a test
    // clears the id, as WithoutAProductIdTheSharedFolderIsNotRead does.
    void SetUp() override { m_Data.m_ProductInfo.productid = kProductId; }

    // Packages "mounted": the data object reads what m_Packaged holds.
    void AttachPackages() { m_Packaged.emplace(m_Data); }
    // Reads a property back as narrow text, so expectations compare with plain literals. A name
    // that was never set reads as empty text, as the tests expecting "" show.
    std::string Value(const std::u16string& name) { return jxtext::N(m_Data.GetPropertyValue(name)); }

    // Stays empty until AttachPackages. Tests that never call it run with no packages, so nothing
    // is read from a package and no "Reading file:" entry is logged.
    std::optional<jxtest::CPackagedFiles> m_Packaged;
};

// One command line of the table and the property values expected after parsing it.
struct CmdCase {
    // Becomes the test name suffix through the generator at the end of INSTANTIATE_TEST_SUITE_P,
    // so it must be unique and hold only identifier characters.
    const char* name;
    const char16_t* commandLine;
    // Every listed name is compared, including names the test never set. A row expecting "before"
    // shows the parse left that property alone, and an expected "" shows that no property of that
    // name was created.
    std::vector<std::pair<std::u16string, std::u16string>> expected; // "<unset>" keeps "before"
};

class CommandLineTable : public CommandLine, public ::testing::WithParamInterface<CmdCase> {};

// The four names get "before" ahead of the parse, so a value the parse does not touch is still
// visible as "before".
TEST_P(CommandLineTable, FillsTheProperties) {
    const CmdCase& row = GetParam();
    // Each property starts as "before"; LOCKED is locked.
    for (const char16_t* name : {u"INSTALLDIR", u"NAME", u"P", u"Q"})
        m_Data.SetProperty(name, u"before", 1);
    // The "§" prefix stores LOCKED as locked. Reads use the bare name, and the
    // LockedNameKeepsItsValue row expects the command line not to overwrite it.
    m_Data.SetProperty(u"§LOCKED", u"kept", 1);

    // The first piece is the program path and names no property, as the "setup.exe" entry of
    // PieceWithoutEqualsSetsNothing expects.
    m_Data.LoadPropertiesFromCMD(row.commandLine);
    for (const auto& [name, value] : row.expected)
        EXPECT_EQ(Value(name), jxtext::N(value)) << jxtext::N(name);
    // The parse must return with the data mutex released.
    EXPECT_FALSE(m_Data.m_Mutex.IsHeldByCurrentThread());
}

// Trace of QuotedSlashIsCut: cutting at each " /" yields P="a, b", Q=c, NAME=x and y. P="a opens a
// quote it never closes, so P keeps "before". The pieces without "=" are passed over, and Q and
// NAME are set. "/nogui" sets _QuietInstallation to "true" even when glued to a value, and the
// pair holding it and the pairs after it keep "before". Of the spellings tested, "/nogui" and
// "/NOGUI" count, but "/NoGui" does not.
INSTANTIATE_TEST_SUITE_P(
    Cmd, CommandLineTable,
    ::testing::Values(
        CmdCase{"PairsAfterTheProgram",
                u"C:\\x\\setup.exe /INSTALLDIR=C:\\Program Files\\X /NAME=abc",
                {{u"INSTALLDIR", u"C:\\Program Files\\X"}, {u"NAME", u"abc"}, {u"_QuietInstallation", u""}}},
        CmdCase{"QuotedValueKeepsItsBlanks", u"setup.exe /NAME=  \"  a b  \"  ", {{u"NAME", u"  a b  "}}},
        CmdCase{
            "UnquotedValueIsTrimmed", u"setup.exe /NAME=   abc    /P=1", {{u"NAME", u"abc"}, {u"P", u"1"}}},
        CmdCase{"NameIsTrimmed", u"setup.exe / NAME  =v", {{u"NAME", u"v"}}},
        CmdCase{
            "SingleQuoteSetsNothing", u"setup.exe /NAME=\"abc /P=2", {{u"NAME", u"before"}, {u"P", u"2"}}},
        CmdCase{"OnlyTheFirstEqualsSplits", u"setup.exe /NAME=x=y", {{u"NAME", u"x=y"}}},
        CmdCase{"InnerQuotesAreKept", u"setup.exe /NAME=\"say \"hi\"\"", {{u"NAME", u"say \"hi\""}}},
        // The pieces are cut at every " /" before quotes are looked at.
        CmdCase{"QuotedSlashIsCut",
                u"setup.exe /P=\"a /b\" /Q=c /NAME=x /y",
                {{u"P", u"before"}, {u"Q", u"c"}, {u"NAME", u"x"}}},
        CmdCase{"EmptyValue", u"setup.exe /NAME=", {{u"NAME", u""}}},
        // A switch without "=" names no property: it is passed over, and the pairs beside it count.
        CmdCase{"PieceWithoutEqualsSetsNothing",
                u"setup.exe /s /NAME=n /qn",
                {{u"NAME", u"n"}, {u"s", u""}, {u"qn", u""}, {u"setup.exe", u""}, {u"", u""}}},

        CmdCase{"NamesKeepTheirCase",
                u"setup.exe /installdir=low",
                {{u"INSTALLDIR", u"before"}, {u"installdir", u"low"}}},
        CmdCase{"LockedNameKeepsItsValue",
                u"setup.exe /LOCKED=new /NAME=n",
                {{u"LOCKED", u"kept"}, {u"NAME", u"n"}}},
        CmdCase{"NoguiEndsTheReading",
                u"setup.exe /nogui /INSTALLDIR=C:\\Other",
                {{u"_QuietInstallation", u"true"}, {u"INSTALLDIR", u"before"}}},
        CmdCase{"NoguiAnywhere",
                u"setup.exe /NAME=x/nogui",
                {{u"_QuietInstallation", u"true"}, {u"NAME", u"before"}}},
        CmdCase{"OtherCaseOfNoguiIsNoSwitch",
                u"setup.exe /NoGui /NAME=y",
                {{u"_QuietInstallation", u""}, {u"NAME", u"y"}}},
        CmdCase{"QuietFormOfTheOldFrontEnd",
                u"/NOGUI /PARAMS=[/S /V\\\"/QN\\\"]",
                {{u"_QuietInstallation", u"true"}, {u"PARAMS", u""}}}),
    [](const ::testing::TestParamInfo<CmdCase>& info) { return std::string(info.param.name); });

// Sources overlap by letter: the command line sets A and E, the packaged $CONFIG file sets A–D,
// the file beside the program sets B–D, the maintenance folder sets C–D and the packaged $RECONFIG
// file sets D. Each letter ends with the last source naming it. E stays "cmd" because no file
// names it.
TEST_F(CommandLine, LaterSourcesWinInTheirOrder) {
    // Packages are attached before any Put, so the files put next are what the data object reads.
    AttachPackages();
    // The command line is read first, so its values are the base that every file below may
    // overwrite.
    m_Data.LoadPropertiesFromCMD(u"setup.exe /A=cmd /E=cmd");
    m_Packaged->Put(u"\\$CONFIG\\setup.reconfig",
                    ReconfigText("<Property name=\"A\" value=\"pkg\"/><Property name=\"B\" value=\"pkg\"/>"
                                 "<Property name=\"C\" value=\"pkg\"/><Property name=\"D\" value=\"pkg\"/>"));
    jxloadertest::WriteHostFile(
        jxplat::WindowsToHostPath(jxloadertest::kAppDir + u"setup.reconfig"),
        ReconfigText("<Property name=\"B\" value=\"module\"/><Property name=\"C\" value=\"module\"/>"
                     "<Property name=\"D\" value=\"module\"/>"));
    // "[CommonAppDataFolder]" is not set yet: the machine's common application data folder is used.
    jxloadertest::WriteHostFile(
        jxplat::WindowsToHostPath(u"C:\\ProgramData\\Tolvane\\Setups\\" + kProductId + u"\\setup.reconfig"),
        jxloadertest::Utf16LeBytes(
            jxtext::W(
                ReconfigText("<Property name=\"C\" value=\"maint\"/><Property name=\"D\" value=\"maint\"/>")),
            true));
    // The $RECONFIG file is the last source. It is also the one the log is expected to name as
    // read.
    m_Packaged->Put(u"\\$RECONFIG\\reconfig.xml", ReconfigText("<Property name=\"D\" value=\"rec\"/>"));

    // A single call reads every file source in the order checked below.
    m_Data.LoadPropertiesFromReconfig();

    EXPECT_EQ(Value(u"A"), "pkg");
    EXPECT_EQ(Value(u"B"), "module");
    EXPECT_EQ(Value(u"C"), "maint");
    EXPECT_EQ(Value(u"D"), "rec");
    EXPECT_EQ(Value(u"E"), "cmd");
    EXPECT_TRUE(m_Log.Has("LP_INFO", "Reading file: \\$RECONFIG\\reconfig.xml")) << m_Log.Dump();
    EXPECT_FALSE(m_Data.m_Mutex.IsHeldByCurrentThread());
}

// A set CommonAppDataFolder property replaces the machine's folder. Both folders hold a file, and
// C must come from D:.
TEST_F(CommandLine, MaintenanceFolderFollowsTheProperty) {
    m_Data.SetProperty(u"CommonAppDataFolder", u"D:\\Data", 1);
    jxloadertest::WriteHostFile(
        jxplat::WindowsToHostPath(u"D:\\Data\\Tolvane\\Setups\\" + kProductId + u"\\setup.reconfig"),
        ReconfigText("<Property name=\"C\" value=\"fromD\"/>"));
    jxloadertest::WriteHostFile(
        jxplat::WindowsToHostPath(u"C:\\ProgramData\\Tolvane\\Setups\\" + kProductId + u"\\setup.reconfig"),
        ReconfigText("<Property name=\"C\" value=\"fromC\"/>"));
    m_Data.LoadPropertiesFromReconfig();
    EXPECT_EQ(Value(u"C"), "fromD");
    // The host files are read without a "Reading file:" entry. That entry appears only for
    // packaged files, and no packages are attached here.
    EXPECT_FALSE(m_Log.Has("LP_INFO", "Reading file:")) << "no packages, no packaged reconfig";
}

// Without a product id there is no maintenance folder: the file in the folder all products share is
// not read as the product's.
TEST_F(CommandLine, WithoutAProductIdTheSharedFolderIsNotRead) {
    // With the id cleared, the maintenance path would be the Setups folder itself, which all
    // products share.
    m_Data.m_ProductInfo.productid.clear();
    // The folder is set to the machine's own folder, so only the missing id keeps the shared file
    // from being read.
    m_Data.SetProperty(u"CommonAppDataFolder", u"C:\\ProgramData", 1);
    jxloadertest::WriteHostFile(
        jxplat::WindowsToHostPath(u"C:\\ProgramData\\Tolvane\\Setups\\setup.reconfig"),
        ReconfigText("<Property name=\"C\" value=\"shared\"/>"));
    m_Data.LoadPropertiesFromReconfig();
    EXPECT_EQ(Value(u"C"), "");
}

// Texts for language codes 1033 and 1031 exist before the merge. The merge replaces Title/1031,
// adds Title/1036 and Other/1033, and leaves Title/1033 and Other/1031 as they were.
TEST_F(CommandLine, MergeTakesPropertiesAndTexts) {
    m_Data.m_Properties.AddText(u"Title", u"Hello", u"1033");
    m_Data.m_Properties.AddText(u"Title", u"Hallo", u"1031");
    m_Data.m_Properties.AddText(u"Other", u"Anderes", u"1031");
    // Rows count from the first Property element on. S before it is skipped, and Y after it is
    // taken despite its element name. The row without a name sets nothing, and Z without a value
    // is added as empty text.
    m_Data.MergePropertiesFromReconfig(jxtext::W(
        "<R><Properties><Skipped name=\"S\" value=\"1\"/>"
        "<Property name=\"X\" value=\"1\"/><Anything name=\"Y\" value=\"2\"/><Property value=\"no name\"/>"
        "<Property name=\"Z\"/></Properties>"
        "<SetupStrings><SetupString name=\"Title\" languagecode=\"1031\" value=\"Servus\"/>"
        "<SetupString name=\"Title\" languagecode=\"1036\" value=\"Bonjour\"/>"
        "<SetupString name=\"Other\" languagecode=\"1033\" value=\"Other\"/></SetupStrings></R>"));

    EXPECT_EQ(Value(u"S"), "") << "rows before the first Property are skipped";
    EXPECT_EQ(Value(u"X"), "1");
    EXPECT_EQ(Value(u"Y"), "2") << "siblings after the first Property count whatever their names";
    EXPECT_TRUE(m_Data.GetAllProperties().count(u"Z")) << "a missing value is empty text";

    std::u16string text;
    // GetText returns false when no text exists for the name and language, and ASSERT then stops
    // before a stale text is compared.
    ASSERT_TRUE(m_Data.m_Properties.GetText(u"Title", u"1031", text));
    EXPECT_EQ(text, u"Servus");
    ASSERT_TRUE(m_Data.m_Properties.GetText(u"Title", u"1033", text));
    EXPECT_EQ(text, u"Hello");
    ASSERT_TRUE(m_Data.m_Properties.GetText(u"Title", u"1036", text));
    EXPECT_EQ(text, u"Bonjour");
    ASSERT_TRUE(m_Data.m_Properties.GetText(u"Other", u"1033", text))
        << "a text in another language is added";
    EXPECT_EQ(text, u"Other");
    ASSERT_TRUE(m_Data.m_Properties.GetText(u"Other", u"1031", text));
    EXPECT_EQ(text, u"Anderes");
}

TEST_F(CommandLine, BrokenReconfigurationChangesNothing) {
    m_Data.SetProperty(u"X", u"before", 1);
    // The inputs are an unclosed Property element, text that is not XML, a Property outside any
    // Properties element, and empty text. None of them may change X.
    for (const char* text : {"<R><Properties><Property name=\"X\" value=\"1\"></Properties>",
                             "not xml at all", "<R><Property name=\"X\" value=\"2\"/></R>", ""})
        m_Data.MergePropertiesFromReconfig(jxtext::W(text));
    EXPECT_EQ(Value(u"X"), "before");
    EXPECT_FALSE(m_Data.m_Mutex.IsHeldByCurrentThread());
}

TEST_F(CommandLine, ProtectedValuesAreMaskedInTheLog) {
    // The value comes before the name, in single quotes, so masking must find the protected name
    // wherever it stands among the attributes.
    m_Data.MergePropertiesFromReconfig(
        jxtext::W("<R><Properties><Property value='s3cret' name='__Password'/>"
                  "<Property name=\"§__Key\" value=\"k3y\"/><Property name=\"Plain\" value=\"visible\"/>"
                  "</Properties></R>"));
    EXPECT_EQ(Value(u"__Password"), "s3cret");
    // GetAllProperties holds a protected value in its stored form, which differs from the plain
    // value that GetPropertyValue returns.
    EXPECT_NE(jxtext::N(m_Data.GetAllProperties()[u"__Password"]), "s3cret") << "held scrambled";
    // The "§" lock prefix is not part of the name that is read back, and the value is still
    // returned plain.
    EXPECT_EQ(Value(u"__Key"), "k3y");
    const std::string log = m_Log.Dump();
    // The source document is logged at BEGIN after "Source ", with protected values hidden and the
    // others as written.
    EXPECT_TRUE(m_Log.Has("BEGIN", "Source ")) << log;
    EXPECT_TRUE(m_Log.Has("BEGIN", "visible"));
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
    EXPECT_EQ(log.find("k3y"), std::string::npos) << log;
}

// A name written with character or entity references is the name the reader takes: the value of a
// protected property named so is masked in the log as well.
TEST_F(CommandLine, AProtectedNameWrittenWithReferencesIsMaskedInTheLog) {
    // Each document reaches a protected name only through references: decimal, hex in either
    // letter case, leading zeros, and the lock prefix written as a reference.
    const struct {
        std::string document;
        const char16_t* name; // as the reader takes it
    } cases[] = {
        {"<R><Properties><Property name=\"&#95;_Password\" value=\"s3cret\"/></Properties></R>",
         u"__Password"},
        {"<R><Properties><Property name='__Pass&#x77;ord' value='s3cret'/></Properties></R>", u"__Password"},
        {"<R><Properties><Property name=\"&#x5f;&#x5F;Password\" value=\"s3cret\"/></Properties></R>",
         u"__Password"},
        // The lock prefix written as a reference.
        {"<R><Properties><Property name='&#xa7;__Key' value='s3cret'/></Properties></R>", u"__Key"},
        {"<R><Properties><Property name='&#xA7;__Key' value='s3cret'/></Properties></R>", u"__Key"},
        {"<R><Properties><Property name='&#0095;&#95;Password' value='s3cret'/><Property name='&#80;lain' "
         "value='visible'/></Properties></R>",
         u"__Password"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        // Clears the value, so the check on Value sees what this case's merge wrote.
        m_Data.SetProperty(c.name, u"", 1);
        m_Data.MergePropertiesFromReconfig(jxtext::W(c.document));
        EXPECT_EQ(Value(c.name), "s3cret");
        // The whole log so far is searched, so a value leaked by an earlier case also fails every
        // later case.
        EXPECT_EQ(m_Log.Dump().find("s3cret"), std::string::npos) << m_Log.Dump();
    }
    // The last document also holds an unprotected property, and its attribute must appear in the
    // log as written.
    EXPECT_TRUE(m_Log.Has("BEGIN", "value='visible'")) << "an unprotected value is logged as it is";
}

// References that stand for no character (no ";", no digits, a digit of another base, past U+FFFF,
// more digits than any number holds) are no way to write a protected name: they stay as written, a
// name that is protected without them keeps its value masked, and the others are logged as they are.
TEST_F(CommandLine, ReferencesThatStandForNoCharacterStayAsWritten) {
    // masked is true only for the two rows whose name, as written, already starts with "__". A
    // broken reference leaves the rest of the name as text.
    const struct {
        const char* name;
        bool masked;
    } cases[] = {
        {"&#95_Password", false},
        {"&#;_Password", false},
        {"&#x;_Password", false},
        {"&#x5G;_Password", false},
        {"&#9a;_Password", false},
        {"&#x1005F;_Password", false},
        {"&#99999999999999999999;_Password", false},
        {"&#", false},
        {"__Password&#", true},
        {"__Pass&#x;word", true},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own value ("v4lue1x", "v4lue2x", …), so a value found in the log
        // belongs to that row and not to an earlier one.
        const std::string value = "v4lue" + std::to_string(++row) + "x";
        m_Data.MergePropertiesFromReconfig(jxtext::W(std::string("<R><Properties><Property name='") + c.name +
                                                     "' value='" + value + "'/></Properties></R>"));
        // An unmasked row's value must appear in the BEGIN log, and a masked row's value must not.
        EXPECT_EQ(m_Log.Has("BEGIN", value.c_str()), !c.masked) << m_Log.Dump();
    }
}

// The source is logged before it is read: a document that does not read as XML (attributes without
// a space between them, spaces around '=', an open end, a stray '<') shows no secret either, and
// its logging ends.
TEST_F(CommandLine, ProtectedValuesAreMaskedInTheLogOfADocumentThatIsNotXml) {
    // The documents cover attributes run together, blanks around "=", an open end, a stray "<", an
    // attribute without a value, and a prolog with a comment. Each one must still be logged with
    // the value hidden.
    const char* const documents[] = {
        "<R><Property name=\"__Password\"value=\"s3cret\"/></R>",
        "<R><Property value=\"s3cret\"name=\"__Password\"/></R>",
        "<R><Property name = '__Password' value = 's3cret'></R>",
        "<R><Property name=\"__Password\" value=\"s3cret",
        "<R><Property name=\"__Password\" value=\"s3cret\"/>< ",
        "<R><Property name=\"__Password\" value=\"s3cret\"/><>",
        "<R><Property name\t=\n'__Password' value\r\n=\t's3cret'/></R>",
        "<R><Property checked name=\"__Password\" value=\"s3cret\"/></R>",
        "<?xml version=\"1.0\"?><!-- a note --><R><Property name=\"__Password\" value=\"s3cret\"/></R>",
    };
    // Running count: after the n-th document, the log must hold n BEGIN entries naming __Password,
    // so each document is logged exactly once.
    size_t logged = 0;
    for (const char* document : documents) {
        SCOPED_TRACE(document);
        m_Data.MergePropertiesFromReconfig(jxtext::W(document));
        const std::string log = m_Log.Dump();
        EXPECT_EQ(m_Log.Count("BEGIN", "__Password"), ++logged) << log;
        EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
    }
}

// A value or a name written without quotes runs to the next space or the end of the tag: the
// secret is masked and the rest of the document is logged as it is.
TEST_F(CommandLine, ProtectedValuesWithoutQuotesAreMaskedInTheLog) {
    // logged is the full text expected after "Source ". The six-character value becomes eight
    // asterisks. A tab, newline or carriage return ends an unquoted value and is kept in the log.
    const struct {
        const char* document;
        const char* logged;
    } cases[] = {
        {"<R><Property name=\"__Password\" value=s3cret /></R>",
         "<R><Property name=\"__Password\" value=******** /></R>"},
        {"<R><Property name=\"__Password\" value=s3cret/></R>",
         "<R><Property name=\"__Password\" value=********/></R>"},
        {"<R><Property name=\"__Password\" value=s3cret></Property></R>",
         "<R><Property name=\"__Password\" value=********></Property></R>"},
        {"<R><Property name=__Password value=\"s3cret\"/><Property name=Plain value=seen/></R>",
         "<R><Property name=__Password value=\"********\"/><Property name=Plain value=seen/></R>"},
        {"<R><Property name=\"__Password\"\tvalue=s3cret\n/></R>",
         "<R><Property name=\"__Password\"\tvalue=********\n/></R>"},
        {"<R><Property name=\"__Password\" value=s3cret\r/></R>",
         "<R><Property name=\"__Password\" value=********\r/></R>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        m_Data.MergePropertiesFromReconfig(jxtext::W(c.document));
        EXPECT_TRUE(m_Log.Has("BEGIN", std::string("Source ") + c.logged)) << m_Log.Dump();
        EXPECT_EQ(m_Log.Dump().find("s3cret"), std::string::npos);
    }
}

// A document cut anywhere after the protected name shows no piece of the secret: a value cut short
// is masked as a whole one is.
TEST_F(CommandLine, ProtectedValuesOfADocumentCutAnywhereAreMasked) {
    // Every prefix of each document that holds the complete protected name is merged. cut starts
    // at find + 10, just past "__Password", and runs to the full length.
    for (const std::string whole : {"<R><Property name=\"__Password\" value=\"s3cret\"/></R>",
                                    "<R><Property name=__Password value=s3cret/></R>"}) {
        for (size_t cut = whole.find("__Password") + 10; cut <= whole.size(); ++cut) {
            const std::string document = whole.substr(0, cut);
            SCOPED_TRACE(document);
            m_Data.MergePropertiesFromReconfig(jxtext::W(document));
            // Searching for "s3" instead of the whole value also catches a partial value, such as
            // a cut ending at value="s3.
            EXPECT_EQ(m_Log.Dump().find("s3"), std::string::npos) << m_Log.Dump();
        }
    }
}

// upgrade and Repair both give mode 2 and store "upgrade", so the property records the keyword the
// mode stands for, not the one passed. An empty keyword acts as ReloadConfig.
TEST_F(CommandLine, UpdateModeFromItsKeyword) {
    struct {
        const char16_t* keyword;
        int mode;
        const char* property;
    } const cases[] = {{u"upgrade", 2, "upgrade"},           {u"Repair", 2, "upgrade"},
                       {u"EXITSETUP", 3, "EXITSETUP"},       {u"update", 1, "update"},
                       {u"ReloadConfig", 4, "ReloadConfig"}, {u"", 4, "ReloadConfig"},
                       {u"NOUPDATE", 0, "NOUPDATE"}};
    // The rows run on one data object, so each call must replace the previous mode and property.
    // For example, NOUPDATE sets 0 after the 4 of the row before.
    for (const auto& row : cases) {
        m_Data.SetUpdateMode(row.keyword);
        EXPECT_EQ(m_Data.m_UpdateMode, row.mode) << jxtext::N(row.keyword);
        EXPECT_EQ(Value(u"_UPUpdateMode"), row.property) << jxtext::N(row.keyword);
    }
}

} // namespace
