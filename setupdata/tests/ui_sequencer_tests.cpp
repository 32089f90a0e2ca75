// The page sequencer: reading the UISequence element, starting sequences, walking stages and the
// special destinations.
#include <gtest/gtest.h>

#include "jxplat/text.h"
#include "jxsetupdata/JxData.h"
#include "jxsetupdata/JxUiSequencer.h"
#include "jxtest/log_capture.h"
#include "jxtest/machine_root.h"
#include "trace_capture.h"

using namespace JxSetup::Data;

namespace {

// m_Machine is declared first, so the simulated machine exists before the data and the sequencer
// and is destroyed after them.
class UiSequencer : public ::testing::Test {
protected:
    // Reads the children given as the UISequence element; false when ProcessXml refuses them.
    bool Load(const std::string& children) {
        EXPECT_TRUE(m_Document.Create());
        // The given children are placed inside a UISequence root, so a case only has to write
        // sequences and stages.
        m_Root = m_Document.LoadXml(jxtext::W("<UISequence>" + children + "</UISequence>").c_str());
        EXPECT_FALSE(m_Root.IsEmpty()) << children;
        // ProcessXml also binds the sequencer to m_Data, which its conditions read and its sets
        // write; without it no sequence can start.
        return m_Sequencer.ProcessXml(&m_Data, m_Root);
    }
    std::u16string Property(const std::u16string& name) { return m_Data.GetPropertyValue(name); }
    // The simulated machine records each message box as a line in this file; an empty string means
    // none was shown.
    std::string MessageBoxes() { return jxtest::ReadHostFile(m_Machine.Path() + "/messageboxes.jsonl"); }

    jxtest::TempMachineRoot m_Machine;
    jxtest::CLogCapture m_Log;
    JxData m_Data;
    CXMLDOMDocument m_Document;
    CXMLDOMElement m_Root;
    JxUiSequencer m_Sequencer;
};

// The main sequence enters W, which shows page P and leads to F; F shows Finish and leads back to
// #start.
const std::string kWelcomeThenFinish = R"(
    <sequence name="Main" stage="W"/>
    <stage name="W"><execute page="P"/><next stage="F"/></stage>
    <stage name="F"><execute page="Finish"/><next stage="#start"/></stage>)";

// Each case gets its own sequencer and document so nothing carries over. The element is refused
// unless it holds at least one named sequence with an entry stage and one named stage, and a
// refused sequencer answers "#fail" to any start.
TEST_F(UiSequencer, RefusesAnElementWithoutSequencesOrStages) {
    const struct {
        const char* name;
        std::string children;
    } cases[] = {
        {"empty", ""},
        {"stages only", R"(<stage name="W"><execute page="P"/><next stage="#start"/></stage>)"},
        {"sequences only", R"(<sequence name="Main" stage="W"/>)"},
        {"unnamed ones", R"(<sequence stage="W"/><stage><execute page="P"/></stage>)"},
        {"a sequence without entry", R"(<sequence name="Main"/><stage name="W"/>)"},
        {"unknown elements", R"(<Page name="Welcome"/><!-- c -->)"},
    };
    for (const auto& c : cases) {
        JxUiSequencer sequencer;
        CXMLDOMDocument document;
        ASSERT_TRUE(document.Create());
        CXMLDOMElement root =
            document.LoadXml(jxtext::W("<UISequence>" + c.children + "</UISequence>").c_str());
        ASSERT_FALSE(root.IsEmpty()) << c.name;
        EXPECT_FALSE(sequencer.ProcessXml(&m_Data, root)) << c.name;
        EXPECT_FALSE(sequencer.IsOk()) << c.name;
        // A refused element leaves the sequencer unusable: starting gives "#fail" instead of a
        // page.
        EXPECT_EQ(sequencer.StartSequence(u""), u"#fail") << c.name;
    }
}

// Adding one element answers whether it was taken: a sequence needs its name and an entry stage, a
// stage its name.
TEST_F(UiSequencer, AddingAnElementAnswersWhetherItWasTaken) {
    const struct {
        const char* element;
        bool taken;
    } cases[] = {
        {R"(<sequence name="Main" stage="W"/>)", true},
        {R"(<sequence stage="W"/>)", false},
        {R"(<sequence name="Main"/>)", false},
        {R"(<stage name="W"/>)", true},
        {R"(<stage><execute page="P"/></stage>)", false},
    };
    for (const auto& c : cases) {
        JxUiSequencer sequencer;
        CXMLDOMDocument document;
        ASSERT_TRUE(document.Create());
        const CXMLDOMElement element = document.LoadXml(jxtext::W(c.element).c_str());
        ASSERT_FALSE(element.IsEmpty()) << c.element;
        // The node name, compared without regard to case, chooses which of the two add methods the
        // element goes to.
        const bool isStage = jxtext::EqualsNoCase(element.GetNodeName(), u"stage");
        EXPECT_EQ(isStage ? sequencer.AddStage(element) : sequencer.AddSequence(element), c.taken)
            << c.element;
        // The stored counts show that a refused element is not kept in either list.
        EXPECT_EQ(sequencer.GetStages().size() + sequencer.GetSequences().size(), c.taken ? 1u : 0u)
            << c.element;
    }
}

TEST_F(UiSequencer, WalksFromTheEntryStageThroughItsJumps) {
    ASSERT_TRUE(Load(kWelcomeThenFinish));
    EXPECT_TRUE(m_Sequencer.IsOk());
    // An empty name starts the first sequence whose condition holds, enters its entry stage W and
    // returns that stage's page.
    EXPECT_EQ(m_Sequencer.StartSequence(u""), u"P");
    EXPECT_EQ(m_Sequencer.GetCurrentPage(), u"P");
    // The answer is the name of the next stage, F, not its page; the caller then enters it with
    // ExecuteStage.
    EXPECT_EQ(m_Sequencer.GetNextPageInSequence(), u"F");
    EXPECT_EQ(m_Sequencer.ExecuteStage(u"F"), kStageEntered);
    EXPECT_EQ(m_Sequencer.GetCurrentPage(), u"Finish");
    EXPECT_EQ(m_Sequencer.GetNextPageInSequence(), u"#start");
    // Destinations match without regard to case; #start returns its code and leaves the stages
    // entered so far on the stack.
    EXPECT_EQ(m_Sequencer.ExecuteStage(u"#START"), kStageStart);
    EXPECT_EQ(m_Sequencer.GetStageStack(), (std::vector<std::u16string>{u"W", u"F"}));
    // Reset clears the current page and the walk, so asking for the next step gives "#fail".
    m_Sequencer.Reset();
    EXPECT_EQ(m_Sequencer.GetCurrentPage(), u"");
    EXPECT_EQ(m_Sequencer.GetNextPageInSequence(), u"#fail");
}

TEST_F(UiSequencer, StagesWithoutPageSetPropertiesAndPassOn) {
    ASSERT_TRUE(Load(R"(
        <sequence name="Main" stage="A"><set name="FROMSEQ" value="1"/></sequence>
        <stage name="A">
          <set name="X" value="[FROMSEQ]"/>
          <set name="" property="Y" value="2"/>
          <set name="X" value="dropped"/>
          <set name="Z" value="3" condition="[Y] == 5"/>
          <set name="W" value="4" condition="[Y] == 2"/>
          <next stage="Missing" condition="[FROMSEQ] == 0"/>
          <next stage="b"/>
        </stage>
        <stage name="B"><execute page="PB"/><next stage="#start"/></stage>)"));
    // A has no page, so starting runs its sets, follows its first jump whose condition holds to
    // "b" (found as stage B without regard to case) and returns B's page.
    EXPECT_EQ(m_Sequencer.StartSequence(u""), u"PB");
    EXPECT_EQ(m_Sequencer.GetStageStack(), std::vector<std::u16string>{u"B"}) << "A does not stay";
    EXPECT_EQ(Property(u"FROMSEQ"), u"1");
    // The sequence's own sets run before its entry stage's, so X, read through [FROMSEQ], comes
    // out as 1.
    EXPECT_EQ(Property(u"X"), u"1") << "the first set of a name wins; values expand when read";
    EXPECT_EQ(Property(u"Y"), u"2");
    EXPECT_EQ(Property(u"Z"), u"");
    EXPECT_EQ(Property(u"W"), u"4") << "sets apply in document order";
}

// The first jump whose condition holds (or that has none) leads on; a stage whose jumps all fail
// leads to the failure state.
TEST_F(UiSequencer, TheFirstJumpWhoseConditionHoldsLeadsOn) {
    // Choice always has an unconditional last jump; Strict has only a conditional one, so it has
    // no way on when that condition fails.
    ASSERT_TRUE(Load(R"(
        <sequence name="Main" stage="Choice"/>
        <stage name="Choice"><execute page="Ask"/>
          <next stage="B" condition="[CHOICE] == 'b'"/>
          <next stage="C" condition="[CHOICE] == 'c'"/>
          <next stage="D"/>
        </stage>
        <stage name="Strict"><execute page="S"/><next stage="B" condition="[CHOICE] == 'b'"/></stage>)"));
    const struct {
        const char16_t* choice;
        const char16_t* next;
        const char16_t* strictNext;
    } cases[] = {{u"b", u"B", u"B"}, {u"c", u"C", u"#fail"}, {u"", u"D", u"#fail"}};
    for (const auto& c : cases) {
        // CHOICE is set before the walk because the jumps' conditions are evaluated when the next
        // step is asked for.
        m_Data.SetProperty(u"CHOICE", c.choice, 1);
        m_Sequencer.Reset();
        ASSERT_EQ(m_Sequencer.StartSequence(u""), u"Ask");
        EXPECT_EQ(m_Sequencer.GetNextPageInSequence(), c.next) << jxtext::N(c.choice);
        m_Sequencer.Reset();
        // ExecuteStage enters a stage by name directly, without any sequence.
        ASSERT_EQ(m_Sequencer.ExecuteStage(u"Strict"), kStageEntered);
        EXPECT_EQ(m_Sequencer.GetNextPageInSequence(), c.strictNext) << jxtext::N(c.choice);
    }
}

// Three page-less walks that never reach a page: one to #start, one to an unknown stage, and one
// between C1 and C2, whose set changes nothing the jumps read.
TEST_F(UiSequencer, BrokenWalksEndInFail) {
    ASSERT_TRUE(Load(R"(
        <sequence name="ToStart" stage="S"/>
        <sequence name="ToNowhere" stage="N"/>
        <sequence name="Cycle" stage="C1"/>
        <stage name="S"><next stage="#start"/></stage>
        <stage name="N"><next stage="Nowhere"/></stage>
        <stage name="C1"><next stage="C2"/></stage>
        <stage name="C2"><set name="HOPS" value="x"/><next stage="c1"/></stage>)"));
    for (const WCHAR* stage : {u"S", u"N", u"C1"}) {
        EXPECT_EQ(m_Sequencer.RunStage(m_Sequencer.FindStage(stage)), u"#fail") << jxtext::N(stage);
        // A failed walk leaves no stage on the stack.
        EXPECT_TRUE(m_Sequencer.GetStageStack().empty());
    }
    // Entering N directly still reports a stage entered, but with no current page.
    EXPECT_EQ(m_Sequencer.ExecuteStage(u"N"), kStageEntered) << "the GUI then finds no page";
    EXPECT_EQ(m_Sequencer.GetCurrentPage(), u"");
    // Entered directly, C2 leads through C1 back to itself, which fails the whole sequence.
    EXPECT_EQ(m_Sequencer.ExecuteStage(u"C2"), kStageFail) << "a cycle fails the sequence";
    EXPECT_EQ(m_Sequencer.RunStage(nullptr), u"#fail");
}

// A walk may come back to a page-less stage once a later stage's sets changed its jumps: that is
// no cycle. With three stages, A -> B -> A -> C takes one visit more than there are stages.
TEST_F(UiSequencer, AWalkMayReturnToAStageWhoseJumpsChanged) {
    // A leads to B while SEEN is unset; B sets SEEN to 1 and returns to A, which now leads to C.
    // The walk is A, B, A, C: four visits over three stages.
    ASSERT_TRUE(Load(R"(
        <sequence name="Main" stage="A"/>
        <stage name="A"><next stage="C" condition="[SEEN] == 1"/><next stage="B"/></stage>
        <stage name="B"><set name="SEEN" value="1"/><next stage="A"/></stage>
        <stage name="C"><execute page="PC"/><next stage="#start"/></stage>)"));
    EXPECT_EQ(m_Sequencer.StartSequence(u""), u"PC");
    // Only the stage with a page stays on the stack; the page-less ones passed through do not.
    EXPECT_EQ(m_Sequencer.GetStageStack(), std::vector<std::u16string>{u"C"});
}

TEST_F(UiSequencer, ChoosesTheSequence) {
    // Gone's entry stage does not exist, Maint's condition does not hold at first, and stage w
    // shares W's name apart from case; the expectations show that the W defined first is the one
    // found.
    ASSERT_TRUE(Load(R"(
        <sequence name="Gone" stage="Missing"/>
        <sequence name="Maint" stage="M" condition="[InstallMode] == 'Maintenance'"/>
        <sequence name="First" stage="W"/>
        <sequence name="Second" stage="M"/>
        <stage name="W"><execute page="Welcome"/><next stage="#start"/></stage>
        <stage name="w"><execute page="Shadowed"/><next stage="#start"/></stage>
        <stage name="M"><execute page="Maintenance"/><next stage="#start"/></stage>
        <stage name="#PostInstall"><execute page="Done"/><next stage="#exit"/></stage>)"));
    EXPECT_EQ(m_Sequencer.StartSequence(u""), u"Welcome")
        << "the first that holds, the missing one passed over";
    // With the condition now holding, Maint, listed before First, is the sequence chosen.
    m_Data.SetProperty(u"InstallMode", u"Maintenance", 1);
    EXPECT_EQ(m_Sequencer.StartSequence(u""), u"Maintenance");
    // A named sequence answers its entry stage's name and enters nothing.
    m_Sequencer.Reset();
    // A name is matched without regard to case and answers the entry stage's name, not a page.
    EXPECT_EQ(m_Sequencer.StartSequence(u"first"), u"W");
    // A named sequence whose entry stage is missing answers "#exit", while an unknown name answers
    // "#fail".
    EXPECT_EQ(m_Sequencer.StartSequence(u"Gone"), u"#exit");
    EXPECT_EQ(m_Sequencer.StartSequence(u"Other"), u"#fail");
    EXPECT_TRUE(m_Sequencer.GetStageStack().empty());
    // #postinstall finds the stage named #PostInstall without regard to case and answers its page.
    EXPECT_EQ(m_Sequencer.StartSequence(u"#postinstall"), u"Done");
}

TEST_F(UiSequencer, PostInstallWithoutItsStageExits) {
    ASSERT_TRUE(Load(kWelcomeThenFinish));
    EXPECT_EQ(m_Sequencer.StartSequence(u"#PostInstall"), u"#exit");
}

// This sequencer never had ProcessXml called, so it is bound to no data and every start or step
// answers "#fail".
TEST_F(UiSequencer, WithoutDataObjectNothingStarts) {
    JxUiSequencer unbound;
    EXPECT_EQ(unbound.StartSequence(u""), u"#fail");
    EXPECT_EQ(unbound.GetNextPageInSequence(), u"#fail");
}

// An empty destination counts as "#fail"; the named ones match without regard to case.
TEST_F(UiSequencer, SpecialDestinations) {
    ASSERT_TRUE(Load(kWelcomeThenFinish));
    const struct {
        const char16_t* destination;
        int code;
    } cases[] = {{u"#ABORT", kStageAbort},
                 {u"", kStageFail},
                 {u"#fail", kStageFail},
                 {u"#Exit", kStageExit},
                 {u"#start", kStageStart}};
    for (const auto& c : cases)
        EXPECT_EQ(m_Sequencer.ExecuteStage(c.destination), c.code) << jxtext::N(c.destination);
    EXPECT_EQ(MessageBoxes(), "") << "no box for a known destination";

    // An unknown destination that begins with "#" shows a fatal-error box naming it and answers
    // with the exit code.
    EXPECT_EQ(m_Sequencer.ExecuteStage(u"#bogus"), kStageExit);
    const std::string boxes = MessageBoxes();
    EXPECT_NE(boxes.find("Fatal Error"), std::string::npos) << boxes;
    EXPECT_NE(boxes.find("Illegal Page #bogus"), std::string::npos) << boxes;

    // "True" leaves #start as it is; only the exact "true" in _ExitPremature turns #start into an
    // exit.
    m_Data.SetProperty(u"_ExitPremature", u"True", 1);
    EXPECT_EQ(m_Sequencer.ExecuteStage(u"#start"), kStageStart) << "the switch is \"true\" exactly";
    m_Data.SetProperty(u"_ExitPremature", u"true", 1);
    EXPECT_EQ(m_Sequencer.ExecuteStage(u"#start"), kStageExit);
    EXPECT_EQ(m_Sequencer.ExecuteStage(u"W"), kStageEntered) << "a stage is still entered";
}

// The developer trace (above level 1) names what the sequencer passes over in a definition, and
// warns of a stage without jumps, which breaks the walk; a sound stage draws no warning.
TEST_F(UiSequencer, TheTraceNamesWhatAStageLacks) {
    // Level 2 is enough for the messages about what a definition lacks.
    jxtest::CTraceCapture trace(2);
    ASSERT_TRUE(
        Load(R"(<sequence name="Main" stage="W"><set name="T" value="1"/><set name="T" value="2"/></sequence>
        <Page name="P"/><sequence name="Lost"/><sequence name="Plain" stage="W"/>
        <stage name="W"><execute page="P"/><next stage="F"/><!-- c --></stage>
        <stage name="F"><execute/><next/><jump stage="W"/><set value="1"/><set property="" value="2"/></stage>)"));
    // The definition includes an unknown element, a sequence without an entry stage, two sets of
    // T, and a stage F whose execute, next and set children are each incomplete, so it has no
    // usable jump.
    for (const char* expected :
         {"ProcessXml(): <Page> is not recognized. Ignoring.",
          "AddStage(): <execute>-tag found, but no page defined.",
          "AddStage(): <next>-tag references no stage. Ignoring.",
          "AddStage(): tag <jump> was not recognized.",
          "AddStage(): WARN: Stage F contains no jumps. This will break the sequence!",
          "AddSequence(): Sequence \"Lost\" has no entry point!. Ignoring.",
          "AddSequence(): Ambiguous property definition on property T. Dropping last reference."})
        EXPECT_NE(trace.Text().find(expected), std::string::npos) << expected << "\n" << trace.Text();
    EXPECT_EQ(trace.Text().find("Stage W contains no jumps"), std::string::npos);
    // The first and last positions are equal only if the text occurs at most once; with Lost
    // listed above, exactly once.
    EXPECT_EQ(trace.Text().find("has no entry point"), trace.Text().rfind("has no entry point"))
        << "a sequence with its stage has one, with or without sets";
    EXPECT_EQ(trace.Text().find("<#comment>"), std::string::npos) << "a comment is no tag";
    // The Ambiguous message occurs once, for T; F's sets with an empty name are dropped without
    // it.
    EXPECT_EQ(trace.Text().find("Ambiguous property definition"),
              trace.Text().rfind("Ambiguous property definition"))
        << "a set without a property name is dropped, not kept as a second set of the empty name";
}

// The most detailed trace marks where reading the element begins and ends, and how each start of a
// sequence ends: entered, with no sequence of that name or none whose condition holds, or unbound.
TEST_F(UiSequencer, TheDetailedTraceMarksHowEachStartEnds) {
    // Every trace line begins with the method's qualified name.
    const std::string context = "JxSetup::Data::JxUiSequencer::";
    jxtest::CTraceCapture trace(5);
    ASSERT_TRUE(Load(R"(
        <sequence name="Maint" stage="W" condition="[InstallMode] == 'Maintenance'"/>
        <stage name="W"><execute page="Welcome"/><next stage="#start"/></stage>)"));
    // Each boundary of reading the element is traced exactly once.
    EXPECT_EQ(trace.Count(context + "ProcessXml(): ==> Begin processing UI sequence of XML\n"), 1u)
        << trace.Text();
    EXPECT_EQ(trace.Count(context + "ProcessXml(): <== End processing UI sequence of XML\n"), 1u)
        << trace.Text();

    const std::string notFound = context + "StartSequence(): <= Start sequence: No sequence found\n";
    // The trailing newline makes sure this line is not counted inside the longer not-found line,
    // which continues after "sequence".
    const std::string entered = context + "StartSequence(): <= Start sequence\n";
    const struct {
        const char16_t* name;
        const char16_t* installMode;
        const char16_t* expected;
        const std::string& line;
    } cases[] = {{u"", u"Maintenance", u"Welcome", entered},
                 {u"", u"Install", u"#fail", notFound},
                 {u"Other", u"Maintenance", u"#fail", notFound}};
    for (const auto& c : cases) {
        // Reset, set the mode and clear the trace for each case, so the count sees only this
        // start.
        m_Sequencer.Reset();
        m_Data.SetProperty(u"InstallMode", c.installMode, 1);
        trace.Clear();
        EXPECT_EQ(m_Sequencer.StartSequence(c.name), c.expected) << jxtext::N(c.name);
        EXPECT_EQ(trace.Count(c.line), 1u) << jxtext::N(c.name) << "\n" << trace.Text();
    }

    trace.Clear();
    // A temporary sequencer that was never given data fails at once and traces the unbound case.
    EXPECT_EQ(JxUiSequencer().StartSequence(u""), u"#fail");
    EXPECT_EQ(trace.Count(context + "StartSequence(): <= Start sequence: FAIL! No data object bound!\n"), 1u)
        << trace.Text();
}

} // namespace
