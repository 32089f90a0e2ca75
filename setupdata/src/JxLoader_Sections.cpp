// The sections of the setup definition and the records they fill. Each record field is read
// from the attribute of the same name; the tables below list the attributes of each kind of row.
#include "jxsetupdata/JxData.h"

#include <type_traits>
#include <unordered_map>
#include <utility>

#include "jxbase/secretmask.h"
#include "jxplat/text.h"

namespace JxSetup::Data {
namespace {

// Module and context strings passed with every log entry written below, so all messages of the
// load carry the same origin whichever section produced them.
const WCHAR* const kModule = u"lib";
const WCHAR* const kContext = u"JxSetup::Data::JxData::LoadConfiguration";

// A text field is a string or, for fields most rows leave empty, a JxRowText; a file record's
// rarest texts lie in its side block.
template <class Record> struct CTextField {
    // Each CTextAttribute constructor sets exactly one of these four member pointers and leaves
    // the rest null. Read tests them in the order text, rowText, sharedText and then the rare
    // slot, so the one that is set decides where an attribute's text is stored.
    std::u16string Record::*text = nullptr;
    JxRowText Record::*rowText = nullptr;
    // Points into the side block rather than the record itself; only a JxFileData record can be
    // written through it, by way of SetRare.
    JxRowText JxFileRareTexts::*rareText = nullptr;
    JxSharedText Record::*sharedText = nullptr;
};

template <class Record> struct CTextAttribute {
    // The constructor is chosen by the type of the member pointer passed, so a table entry fills
    // the matching slot without naming it. A JxSharedText member picks the last constructor and
    // fills the fourth slot.
    CTextAttribute(const WCHAR* attribute, std::u16string Record::*text) : name(attribute), field{text} {}
    CTextAttribute(const WCHAR* attribute, JxRowText Record::*text) : name(attribute), field{nullptr, text} {}
    CTextAttribute(const WCHAR* attribute, JxRowText JxFileRareTexts::*text)
        : name(attribute), field{nullptr, nullptr, text} {}
    CTextAttribute(const WCHAR* attribute, JxSharedText Record::*text)
        : name(attribute), field{nullptr, nullptr, nullptr, text} {}
    // The reader's maps view this name as a u16string_view without copying it, so it must live as
    // long as the reader; the literals produced by the macros below live for the whole program.
    const WCHAR* name;
    CTextField<Record> field;
};

template <class Record> struct CFlagAttribute {
    const WCHAR* name;
    bool Record::*field;
};

// The attribute's name is the field's name, so the two cannot drift apart.
#define JX_TEXT(Record, field)                                                                               \
    CTextAttribute<Record> {                                                                                 \
        u"" #field, &Record::field                                                                           \
    }
// The row type is fixed to JxFileData while the member belongs to JxFileRareTexts, so the
// JxFileRareTexts constructor is picked and only the rare slot is set.
#define JX_RARE(field)                                                                                       \
    CTextAttribute<JxFileData> {                                                                             \
        u"" #field, &JxFileRareTexts::field                                                                  \
    }
// u"" #field pastes the field's name as a UTF-16 literal: JX_FLAG(JxService, enablefeature) gives
// the name u"enablefeature" paired with &JxService::enablefeature.
#define JX_FLAG(Record, field)                                                                               \
    CFlagAttribute<Record> {                                                                                 \
        u"" #field, &Record::field                                                                           \
    }

// Flags of the definition are set by "true"; most ignore case, a few compare exactly.
bool IsTrueAnyCase(const std::u16string& text) {
    // Gives true for "true", "True" or "TRUE". Any other text, including an empty one, gives
    // false.
    return jxtext::EqualsNoCase(text, u"true");
}

// Exact accepts only the lower-case "true"; AnyCase goes through IsTrueAnyCase. For example,
// "True" leaves a JxCondition flag false but sets a JxRegValue flag to true.
enum class CFlagCompare { AnyCase, Exact };

// Reads the attributes of one kind of row into its record. A row's attributes are visited once
// and each lands in the field of its name (asking for every field by name instead costs a walk
// over the row's attributes per field). Attributes without a field are ignored; fields without
// an attribute keep their empty text or false.
template <class Record> class CRowReader {
public:
    // Every flag in the table gets the same comparison. emplace keeps the first entry of a name,
    // so if a name appeared twice in a table, the first field listed would win.
    template <size_t NT, size_t NF>
    CRowReader(const CTextAttribute<Record> (&texts)[NT], const CFlagAttribute<Record> (&flags)[NF],
               CFlagCompare compare) {
        for (const CTextAttribute<Record>& text : texts)
            m_Texts.emplace(text.name, text.field);
        for (const CFlagAttribute<Record>& flag : flags)
            m_Flags.emplace(flag.name, std::make_pair(flag.field, compare));
    }
    // A reader built this way has no flags unless AddFlag adds them, so on its rows an attribute
    // whose value is "true" but that matches no text field is ignored.
    template <size_t NT> explicit CRowReader(const CTextAttribute<Record> (&texts)[NT]) {
        for (const CTextAttribute<Record>& text : texts)
            m_Texts.emplace(text.name, text.field);
    }
    // Flags of the other comparison (a record whose flags differ in it).
    CRowReader& AddFlag(const WCHAR* name, bool Record::*field, CFlagCompare compare) {
        // Returns the reader so the call can be chained on a temporary, which is then copied into
        // a const reader, as kFeatureReader and kRegisterServiceReader do. A name that is already
        // present keeps its old entry.
        m_Flags.emplace(name, std::make_pair(field, compare));
        return *this;
    }

    // Target is the record or a record derived from it (JxFile from JxFileData).
    // A shared text field takes its text from the pool: the rows of one load that read the same
    // text hold it once.
    template <class Target>
    void Read(const CXMLDOMNode& row, Target& target, JxSharedTextPool* pool = nullptr) const {
        // Binds the Record part of target, so a derived Target is filled only through Record's
        // members and its own extra fields are left alone.
        Record& record = target;
        const CXMLDOMNamedNodeMap attributes = row.GetAttributes();
        // A row without attributes leaves the record exactly as the caller built it, including any
        // field preset before the call.
        if (attributes.IsEmpty())
            return;
        const LONG count = attributes.GetLength();
        // Attributes are visited in document order, one map lookup each. The text map is searched
        // first, so a name present in both maps would be read as text and never as a flag.
        for (LONG index = 0; index < count; ++index) {
            const CXMLDOMNode attribute = attributes.GetItem(index);
            const std::u16string name = attribute.GetNodeName();
            if (auto text = m_Texts.find(name); text != m_Texts.end()) {
                // The first three slots take the attribute's text directly. Without a pool, each
                // shared text is built on its own and nothing is shared between rows. The rare
                // branch compiles only for JxFileData, which has SetRare; for any other record
                // nothing happens when none of the three slots is set.
                if (text->second.text)
                    record.*(text->second.text) = attribute.GetText();
                else if (text->second.rowText)
                    record.*(text->second.rowText) = attribute.GetText();
                else if (text->second.sharedText)
                    record.*(text->second.sharedText) =
                        pool ? pool->Take(attribute.GetText()) : JxSharedText(attribute.GetText());
                else if constexpr (std::is_same_v<Record, JxFileData>)
                    record.SetRare(text->second.rareText, attribute.GetText());
            } else if (auto flag = m_Flags.find(name); flag != m_Flags.end()) {
                // The flag is decided by its own comparison. With the value "TRUE", an Exact flag
                // becomes false and an AnyCase flag becomes true.
                const std::u16string value = attribute.GetText();
                record.*(flag->second.first) =
                    flag->second.second == CFlagCompare::Exact ? value == u"true" : IsTrueAnyCase(value);
            }
        }
    }

private:
    // Keys view the names of the static tables below.
    std::unordered_map<std::u16string_view, CTextField<Record>> m_Texts;
    // Each key views a table name or a literal passed to AddFlag. The maps are filled only during
    // construction; Read only looks names up, and the readers below are const.
    std::unordered_map<std::u16string_view, std::pair<bool Record::*, CFlagCompare>> m_Flags;
};

// The rows of a section: its first child element of the row's name and the elements after it.
// Comments, text and processing instructions between rows are not rows.
template <class Visit> void ForEachRow(const CXMLDOMNode& section, const WCHAR* rowName, Visit&& visit) {
    // An empty section node yields no rows, so callers can pass the result of GetFirstChildByName
    // straight in without checking it.
    if (section.IsEmpty())
        return;
    // The walk starts at the first child named rowName and then visits every later sibling
    // whatever its name. With the children A, SetupFile, B, the rows are SetupFile and B; children
    // before the first named row are never visited.
    for (CXMLDOMNode row = section.GetFirstChildByName(rowName); !row.IsEmpty(); row = row.GetNextSibling()) {
        // Comments, text and other non-element siblings are stepped over. The loop ends when
        // GetNextSibling returns an empty node.
        if (row.GetNodeType() == NODE_ELEMENT)
            visit(row);
    }
}

// The number of rows ForEachRow visits: lists of large records are sized once, not grown.
size_t CountRows(const CXMLDOMNode& section, const WCHAR* rowName) {
    // Walks the section exactly as the later ForEachRow does, so the count equals the number of
    // records added afterwards. A missing section gives 0.
    size_t count = 0;
    ForEachRow(section, rowName, [&count](const CXMLDOMNode&) { ++count; });
    return count;
}

// These attributes are read from the configuration root element itself, not from a row inside a
// section.
const CTextAttribute<JxProductInfo> kProductTexts[] = {
    JX_TEXT(JxProductInfo, productid),  JX_TEXT(JxProductInfo, productname),
    JX_TEXT(JxProductInfo, version),    JX_TEXT(JxProductInfo, DisplayIcon),
    JX_TEXT(JxProductInfo, languages),  JX_TEXT(JxProductInfo, exclusive),
    JX_TEXT(JxProductInfo, packagecode)};

// Read from the optional SetupSVC child of the root, in _load_Product.
const CTextAttribute<JxSetupSVCData> kSetupSvcTexts[] = {JX_TEXT(JxSetupSVCData, setupsvcdir),
                                                         JX_TEXT(JxSetupSVCData, setupsvcfile),
                                                         JX_TEXT(JxSetupSVCData, setupsvcname)};

// Install conditions and system recommendations share these texts. Their readers differ only in
// the flags: recommendations also read optional.
const CTextAttribute<JxCondition> kConditionTexts[] = {JX_TEXT(JxCondition, condition),
                                                       JX_TEXT(JxCondition, text)};
const CFlagAttribute<JxCondition> kInstallConditionFlags[] = {JX_FLAG(JxCondition, showonupdate),
                                                              JX_FLAG(JxCondition, showinoverview)};
const CFlagAttribute<JxCondition> kRecommendationFlags[] = {
    JX_FLAG(JxCondition, optional), JX_FLAG(JxCondition, showonupdate), JX_FLAG(JxCondition, showinoverview)};

// This table has no name entry, so a property action keeps whatever name is set before Read, even
// when its row has a name attribute.
const CTextAttribute<JxSequenceEntry> kPropertyActionTexts[] = {
    JX_TEXT(JxSequenceEntry, modulename), JX_TEXT(JxSequenceEntry, functionname),
    JX_TEXT(JxSequenceEntry, argument), JX_TEXT(JxSequenceEntry, shutdownaction),
    JX_TEXT(JxSequenceEntry, startupaction)};
// Execute actions do read name, along with condition, component and feature links that property
// actions lack.
const CTextAttribute<JxSequenceEntry> kExecuteActionTexts[] = {
    JX_TEXT(JxSequenceEntry, name),         JX_TEXT(JxSequenceEntry, modulename),
    JX_TEXT(JxSequenceEntry, functionname), JX_TEXT(JxSequenceEntry, argument),
    JX_TEXT(JxSequenceEntry, condition),    JX_TEXT(JxSequenceEntry, componentid),
    JX_TEXT(JxSequenceEntry, featurename),  JX_TEXT(JxSequenceEntry, installmode),
    JX_TEXT(JxSequenceEntry, actiontext)};
// Shared by both sequence readers; each of them compares these flags with AnyCase.
const CFlagAttribute<JxSequenceEntry> kSequenceFlags[] = {JX_FLAG(JxSequenceEntry, enablefeature),
                                                          JX_FLAG(JxSequenceEntry, disablefeature)};

// The activatable flag is not in any table, because its field m_Activatable is not named like the
// attribute, as JX_FLAG requires; kFeatureReader adds it with AddFlag.
const CTextAttribute<JxFeature> kFeatureTexts[] = {JX_TEXT(JxFeature, name),
                                                   JX_TEXT(JxFeature, visible),
                                                   JX_TEXT(JxFeature, title),
                                                   JX_TEXT(JxFeature, description),
                                                   JX_TEXT(JxFeature, mode),
                                                   JX_TEXT(JxFeature, dependson),
                                                   JX_TEXT(JxFeature, icon),
                                                   JX_TEXT(JxFeature, sm_icon),
                                                   JX_TEXT(JxFeature, group),
                                                   JX_TEXT(JxFeature, producttype),
                                                   JX_TEXT(JxFeature, productgeneratoin),
                                                   JX_TEXT(JxFeature, rebootcondition),
                                                   JX_TEXT(JxFeature, invisiblecondition)};

// Every component field is a text, including those that look like yes/no markers. Each value is
// stored as written in the row and never turned into a bool here.
const CTextAttribute<JxComponent> kComponentTexts[] = {JX_TEXT(JxComponent, id),
                                                       JX_TEXT(JxComponent, destinationdir),
                                                       JX_TEXT(JxComponent, condition),
                                                       JX_TEXT(JxComponent, installmode),
                                                       JX_TEXT(JxComponent, sxssharecountername),
                                                       JX_TEXT(JxComponent, excludefromupdate),
                                                       JX_TEXT(JxComponent, installifexist),
                                                       JX_TEXT(JxComponent, featurecheck),
                                                       JX_TEXT(JxComponent, issignature),
                                                       JX_TEXT(JxComponent, iscustomization),
                                                       JX_TEXT(JxComponent, mvexaltdir),
                                                       JX_TEXT(JxComponent, upgradeonproductlevel),
                                                       JX_TEXT(JxComponent, updateiffeatureinstalled),
                                                       JX_TEXT(JxComponent, allowcomponentoutsourcing),
                                                       JX_TEXT(JxComponent, componentoutsourcinglocation),
                                                       JX_TEXT(JxComponent, dontstoreindatawpk),
                                                       JX_TEXT(JxComponent, extractaswpk),
                                                       JX_TEXT(JxComponent, extractsupportfile)};

// The prerequisite attributes, shared by SetupFile and Prerequisite rows.
#define JX_PRQ_TEXTS                                                                                         \
    JX_RARE(prqrebootcode), JX_RARE(prqtimeout), JX_RARE(prqactiontext), JX_RARE(prqrequiresreboot),         \
        JX_RARE(prq64bit), JX_RARE(prqcmd), JX_RARE(prqcancelonfail), JX_RARE(prqerrorcode),                 \
        JX_RARE(prqerrormessage), JX_RARE(prqshowoverview), JX_RARE(prqoverviewcondition),                   \
        JX_RARE(prqoverviewmessage)

// Mixes fields held in the record (JX_TEXT) with fields held in its side block (JX_RARE). The prq
// names come in once through JX_PRQ_TEXTS, so no name repeats in this table.
const CTextAttribute<JxFileData> kSetupFileTexts[] = {JX_TEXT(JxFileData, name),
                                                      JX_TEXT(JxFileData, featurename),
                                                      JX_TEXT(JxFileData, componentid),
                                                      JX_TEXT(JxFileData, resource),
                                                      JX_TEXT(JxFileData, copymode),
                                                      JX_TEXT(JxFileData, sha),
                                                      JX_TEXT(JxFileData, size),
                                                      JX_RARE(start),
                                                      JX_RARE(startcondition),
                                                      JX_RARE(installallcontainedlanguages),
                                                      JX_RARE(stopprocess),
                                                      JX_RARE(stopprocessdescriptor),
                                                      JX_RARE(isprerequisite),
                                                      JX_RARE(prerequisitearg),
                                                      JX_RARE(isstopable),
                                                      JX_TEXT(JxFileData, targetdir),
                                                      JX_TEXT(JxFileData, condition),
                                                      JX_RARE(scfile),
                                                      JX_RARE(scname),
                                                      JX_RARE(sctarget),
                                                      JX_RARE(scdescription),
                                                      JX_RARE(sciconpath),
                                                      JX_RARE(sciconindex),
                                                      JX_RARE(appid),
                                                      JX_TEXT(JxFileData, featurecheck),
                                                      JX_RARE(altmvexpath),
                                                      JX_TEXT(JxFileData, is64bit),
                                                      JX_PRQ_TEXTS,
                                                      JX_RARE(checkremotewarning),
                                                      JX_RARE(remotewarningcondition),
                                                      JX_RARE(remotewarningcomponent),
                                                      JX_RARE(ignorerebootrequest),
                                                      JX_RARE(forcerebootrequest),
                                                      JX_RARE(renameiflocked),
                                                      JX_RARE(renameexistentfile),
                                                      JX_RARE(renameexistentfileto),
                                                      JX_RARE(reconfigxml),
                                                      JX_RARE(reconfigxmlcondition),
                                                      JX_RARE(syssearchfile),
                                                      JX_RARE(syssearchfound),
                                                      JX_RARE(syssearchversion)};

// A Prerequisite row reads only its identity, the prerequisite markers and the prq attributes. Any
// other attribute it carries, such as size or targetdir, matches nothing and is ignored.
const CTextAttribute<JxFileData> kPrerequisiteTexts[] = {
    JX_TEXT(JxFileData, name), JX_TEXT(JxFileData, featurename), JX_TEXT(JxFileData, componentid),
    JX_RARE(isprerequisite),   JX_RARE(prerequisitearg),         JX_PRQ_TEXTS};

// The markers featurecheck, deleteonupdate and restore stay texts here and are tested with
// IsTrueAnyCase in _load_Registry. Only enablefeature and disablefeature become bools.
const CTextAttribute<JxRegValue> kRegValueTexts[] = {JX_TEXT(JxRegValue, featurename),
                                                     JX_TEXT(JxRegValue, componentid),
                                                     JX_TEXT(JxRegValue, root),
                                                     JX_TEXT(JxRegValue, key),
                                                     JX_TEXT(JxRegValue, valuename),
                                                     JX_TEXT(JxRegValue, type),
                                                     JX_TEXT(JxRegValue, value),
                                                     JX_TEXT(JxRegValue, mode),
                                                     JX_TEXT(JxRegValue, plattform),
                                                     JX_TEXT(JxRegValue, increment),
                                                     JX_TEXT(JxRegValue, setproperty),
                                                     JX_TEXT(JxRegValue, installcondition),
                                                     JX_TEXT(JxRegValue, deinstallcondition),
                                                     JX_TEXT(JxRegValue, featurecheck),
                                                     JX_TEXT(JxRegValue, deleteonupdate),
                                                     JX_TEXT(JxRegValue, restore),
                                                     JX_TEXT(JxRegValue, overwriteonupdate),
                                                     JX_TEXT(JxRegValue, overwriteonupgrade)};
const CFlagAttribute<JxRegValue> kRegValueFlags[] = {JX_FLAG(JxRegValue, enablefeature),
                                                     JX_FLAG(JxRegValue, disablefeature)};

// The register table includes unregonupdate.
const CTextAttribute<JxSelfRegFile> kSelfRegTexts[] = {
    JX_TEXT(JxSelfRegFile, featurename), JX_TEXT(JxSelfRegFile, componentid),
    JX_TEXT(JxSelfRegFile, plattform), JX_TEXT(JxSelfRegFile, file), JX_TEXT(JxSelfRegFile, unregonupdate)};
// The unregister table leaves out unregonupdate, so that field stays empty on every unregister
// record.
const CTextAttribute<JxSelfRegFile> kSelfUnregTexts[] = {
    JX_TEXT(JxSelfRegFile, featurename), JX_TEXT(JxSelfRegFile, componentid),
    JX_TEXT(JxSelfRegFile, plattform), JX_TEXT(JxSelfRegFile, file)};
const CFlagAttribute<JxSelfRegFile> kSelfRegFlags[] = {JX_FLAG(JxSelfRegFile, enablefeature),
                                                       JX_FLAG(JxSelfRegFile, disablefeature)};

// One text table serves both service readers. Only the register reader adds
// startservicewithconfigsettings.
const CTextAttribute<JxService> kServiceTexts[] = {JX_TEXT(JxService, name),
                                                   JX_TEXT(JxService, featurename),
                                                   JX_TEXT(JxService, componentid),
                                                   JX_TEXT(JxService, argument),
                                                   JX_TEXT(JxService, start),
                                                   JX_TEXT(JxService, file),
                                                   JX_TEXT(JxService, starttype),
                                                   JX_TEXT(JxService, deleteserviceonupdate),
                                                   JX_TEXT(JxService, shutdownoption),
                                                   JX_TEXT(JxService, shutdownmodule),
                                                   JX_TEXT(JxService, shutdownfunction),
                                                   JX_TEXT(JxService, shutdownparam)};
const CFlagAttribute<JxService> kServiceFlags[] = {JX_FLAG(JxService, enablefeature),
                                                   JX_FLAG(JxService, disablefeature)};

// All application settings, including wait, hidden and timeout, are kept as texts. Only the two
// feature flags are bools.
const CTextAttribute<JxApplication> kApplicationTexts[] = {JX_TEXT(JxApplication, featurename),
                                                           JX_TEXT(JxApplication, componentid),
                                                           JX_TEXT(JxApplication, path),
                                                           JX_TEXT(JxApplication, argument),
                                                           JX_TEXT(JxApplication, wait),
                                                           JX_TEXT(JxApplication, hidden),
                                                           JX_TEXT(JxApplication, ignorereturncode),
                                                           JX_TEXT(JxApplication, successcode),
                                                           JX_TEXT(JxApplication, useshellexecute),
                                                           JX_TEXT(JxApplication, plattform),
                                                           JX_TEXT(JxApplication, condition),
                                                           JX_TEXT(JxApplication, execfromwrap),
                                                           JX_TEXT(JxApplication, timeout),
                                                           JX_TEXT(JxApplication, rebootcode),
                                                           JX_TEXT(JxApplication, execonlyifcopied)};
const CFlagAttribute<JxApplication> kApplicationFlags[] = {JX_FLAG(JxApplication, enablefeature),
                                                           JX_FLAG(JxApplication, disablefeature)};

// One reader per kind of row.
const CRowReader<JxProductInfo> kProductReader(kProductTexts);
// The readers are built during static initialization. Within one translation unit this runs in
// definition order, so each table has to be defined above the reader that copies it.
const CRowReader<JxSetupSVCData> kSetupSvcReader(kSetupSvcTexts);
// Condition flags are compared exactly, unlike every other flag in this file.
const CRowReader<JxCondition> kInstallConditionReader(kConditionTexts, kInstallConditionFlags,
                                                      CFlagCompare::Exact);
const CRowReader<JxCondition> kRecommendationReader(kConditionTexts, kRecommendationFlags,
                                                    CFlagCompare::Exact);
const CRowReader<JxSequenceEntry> kPropertyActionReader(kPropertyActionTexts, kSequenceFlags,
                                                        CFlagCompare::AnyCase);
const CRowReader<JxSequenceEntry> kExecuteActionReader(kExecuteActionTexts, kSequenceFlags,
                                                       CFlagCompare::AnyCase);
// The chained AddFlag works on a temporary reader, which is then copied into the const reader,
// maps included.
const CRowReader<JxFeature> kFeatureReader =
    CRowReader<JxFeature>(kFeatureTexts)
        .AddFlag(u"activatable", &JxFeature::m_Activatable, CFlagCompare::AnyCase);
const CRowReader<JxComponent> kComponentReader(kComponentTexts);
// Setup files and prerequisites share the JxFileData record but use separate readers, so each kind
// of row only fills the fields in its own table.
const CRowReader<JxFileData> kSetupFileReader(kSetupFileTexts);
const CRowReader<JxFileData> kPrerequisiteReader(kPrerequisiteTexts);
const CRowReader<JxRegValue> kRegValueReader(kRegValueTexts, kRegValueFlags, CFlagCompare::AnyCase);
const CRowReader<JxSelfRegFile> kSelfRegReader(kSelfRegTexts, kSelfRegFlags, CFlagCompare::AnyCase);
const CRowReader<JxSelfRegFile> kSelfUnregReader(kSelfUnregTexts, kSelfRegFlags, CFlagCompare::AnyCase);
// Only services being registered read startservicewithconfigsettings; unregistered services keep
// it false.
const CRowReader<JxService> kRegisterServiceReader =
    CRowReader<JxService>(kServiceTexts, kServiceFlags, CFlagCompare::AnyCase)
        .AddFlag(u"startservicewithconfigsettings", &JxService::startservicewithconfigsettings,
                 CFlagCompare::AnyCase);
const CRowReader<JxService> kUnregisterServiceReader(kServiceTexts, kServiceFlags, CFlagCompare::AnyCase);
const CRowReader<JxApplication> kApplicationReader(kApplicationTexts, kApplicationFlags,
                                                   CFlagCompare::AnyCase);

} // namespace

// Read runs before the log call and the SetProperty calls, so they see the root's attribute
// values. An attribute the root lacks gives an empty version in the log and an empty property.
void JxData::_load_Product() {
    kProductReader.Read(m_ConfigRoot, m_ProductInfo);
    GetLog()->Log(HP_INFO, kModule, kContext, u"Product version %s", m_ProductInfo.version.c_str());
    SetProperty(u"_PRODUCTID", m_ProductInfo.productid, 1);
    SetProperty(u"_PRODUCTVERSION", m_ProductInfo.version, 1);
    SetProperty(u"Languages", m_ProductInfo.languages, 1);

    // SetupSVC is optional. When it is absent, m_SetupSvc keeps the fields it already had.
    const CXMLDOMNode setupSvc = m_ConfigRoot.GetFirstChildByName(u"SetupSVC");
    if (!setupSvc.IsEmpty())
        kSetupSvcReader.Read(setupSvc, m_SetupSvc);
}

void JxData::_load_Conditions() {
    // Each section may be absent on its own. The rows of each list are appended in document order.
    ForEachRow(m_ConfigRoot.GetFirstChildByName(u"InstallConditions"), u"InstallCondition",
               [this](const CXMLDOMNode& row) {
                   JxCondition condition;
                   kInstallConditionReader.Read(row, condition);
                   m_InstallConditions.push_back(std::move(condition));
               });
    ForEachRow(m_ConfigRoot.GetFirstChildByName(u"SystemRecommendations"), u"SystemRecommendation",
               [this](const CXMLDOMNode& row) {
                   JxCondition condition;
                   kRecommendationReader.Read(row, condition);
                   m_SystemRecommendations.push_back(std::move(condition));
               });
}

void JxData::_load_Sequences() {
    // Without SetupSequences the method returns before any sequence is read, so no UI-sequence
    // warning is logged either.
    const CXMLDOMNode sequences = m_ConfigRoot.GetFirstChildByName(u"SetupSequences");
    if (sequences.IsEmpty())
        return;
    JxLog* log = GetLog();
    // The lambda captures only this, because property rows are never logged.
    ForEachRow(sequences.GetFirstChildByName(u"SetPropertiesSequence"), u"PropertyAction",
               [this](const CXMLDOMNode& row) {
                   JxSequenceEntry entry;
                   // Set before Read and never overwritten, because kPropertyActionTexts has no
                   // name entry. Every property action therefore ends up named "CustomAction".
                   entry.name = u"CustomAction";
                   kPropertyActionReader.Read(row, entry);
                   m_PropertyActions.push_back(std::move(entry));
               });

    const CXMLDOMNode uiSequence = sequences.GetFirstChildByName(u"UISequence");
    if (!uiSequence.IsEmpty()) {
        log->Log(LP_INFO, kModule, kContext, u"==> procesing ui sequence.");
        // A failure of ProcessXml is only logged. Loading goes on, and the executing sequence is
        // still read.
        if (!m_UiSequencer.ProcessXml(this, uiSequence))
            log->Log(LP_ERROR, kModule, kContext, u"Error processing UiSequences.");
        log->Log(LP_INFO, kModule, kContext, u"<== procesing ui sequence.");
    } else {
        log->Log(
            LP_WARNING, kModule, kContext,
            u"WARNING: No ui seqeunce definition found. Setup will quit prematurely, when using GUI based "
            u"installation. If running unattended (quiet) installation, this warning can be ignored.");
    }

    // Execute actions start with an empty name, which the row's name attribute fills when present.
    ForEachRow(sequences.GetFirstChildByName(u"ExecutingSequence"), u"ExecuteAction",
               [this](const CXMLDOMNode& row) {
                   JxSequenceEntry entry;
                   kExecuteActionReader.Read(row, entry);
                   m_ExecuteActions.push_back(std::move(entry));
               });
}

// Returns false when any component id repeats across the features' rows. Every feature and
// component is still loaded, so callers decide what a false result means.
bool JxData::_load_Features() {
    // A component is one package, found by its id, and one row under that id: a second row of the
    // id would install the package's files a second time, and no later run would know of them.
    std::unordered_map<std::u16string, std::u16string> featureOf; // folded id -> feature
    // Cleared at the first repeat. Because of it only that first repeat is logged; later repeats
    // only make the result false again.
    bool unique = true;
    ForEachRow(
        m_ConfigRoot.GetFirstChildByName(u"SetupFeatures"), u"SetupFeature", [&](const CXMLDOMNode& row) {
            JxFeature feature;
            kFeatureReader.Read(row, feature);
            ForEachRow(
                row.GetFirstChildByName(u"SetupComponents"), u"SetupComponent",
                [&](const CXMLDOMNode& componentRow) {
                    JxComponent component;
                    kComponentReader.Read(componentRow, component);
                    // emplace keeps the first feature stored for a folded id, so first->second
                    // names the feature that listed it earlier. If feature A lists X and feature B
                    // lists X again, the log names A and then B. If one feature lists X twice,
                    // both names are the same.
                    const auto [first, added] = featureOf.emplace(jxtext::Fold(component.id), feature.name);
                    if (!added && unique) {
                        GetLog()->Log(LP_ERROR, kModule, kContext,
                                      u"The component %s is listed in the feature %s and again in "
                                      u"the feature %s: a component belongs to one feature.",
                                      component.id.c_str(), first->second.c_str(), feature.name.c_str());
                        unique = false;
                    }
                    // m_Components is keyed by the unfolded id, and a later row of the same id
                    // replaces the earlier one. The component is copied here before it is moved
                    // into the feature on the next line, so this order matters.
                    m_Components[component.id] = component;
                    feature.components.push_back(std::move(component));
                });
            // Pushed only after all its component rows are read, so the stored feature holds its
            // full components list.
            m_Features.push_back(std::move(feature));
        });
    return unique;
}

void JxData::_load_Properties() {
    JxLog* log = GetLog();
    ForEachRow(m_ConfigRoot.GetFirstChildByName(u"SetupProperties"), u"SetupProperty",
               [this, log](const CXMLDOMNode& row) {
                   // All three attributes are read from the row itself, not through a reader
                   // table.
                   const std::u16string name = row.GetAttribute(u"name");
                   const std::u16string localizable = row.GetAttribute(u"localizable");
                   const std::u16string value = row.GetAttribute(u"value");
                   // The default of a protected property is still in clear here: never log it.
                   const bool masked = IsProtectedPropertyName(name) && !value.empty();
                   log->LogProperty(name.c_str(), masked ? kMaskedSecret : value.c_str(), localizable.c_str(),
                                    u"false", u"false");
                   // The property is stored with its clear value; only the log entry was masked.
                   SetProperty(name, value, 1);
               });
}

void JxData::_load_Strings() {
    ForEachRow(m_ConfigRoot.GetFirstChildByName(u"SetupStrings"), u"SetupString",
               [this](const CXMLDOMNode& row) {
                   // Each row adds one text for the language given in its languagecode attribute.
                   m_Properties.AddText(row.GetAttribute(u"name"), row.GetAttribute(u"value"),
                                        row.GetAttribute(u"languagecode"));
               });
}

void JxData::_load_Files() {
    const CXMLDOMNode files = m_ConfigRoot.GetFirstChildByName(u"SetupFiles");
    // Counted first, so that m_Files can be reserved once for exactly this many rows.
    const size_t count = CountRows(files, u"SetupFile");
    m_Files.reserve(count);
    // The pool is local to this call, so texts are shared only among the setup files and
    // prerequisites read here.
    JxSharedTextPool pool;
    ForEachRow(files, u"SetupFile", [this, &pool](const CXMLDOMNode& row) {
        // Read in place: a record is large, and it is held once.
        kSetupFileReader.Read(row, m_Files.emplace_back(), &pool);
        // Called once for each SetupFile row that is read.
        m_SetupFiles.AddLoaded();
    });
    ForEachRow(m_ConfigRoot.GetFirstChildByName(u"PrerequisiteSequence"), u"Prerequisite",
               [this, &pool](const CXMLDOMNode& row) {
                   JxFile file;
                   // Uses the same pool as the setup files, so a text that both kinds of row carry
                   // is held once.
                   kPrerequisiteReader.Read(row, file, &pool);
                   m_Prerequisites.push_back(std::move(file));
               });
}

void JxData::_load_Registry() {
    ForEachRow(m_ConfigRoot.GetFirstChildByName(u"SetupRegistry"), u"SetupRegValue",
               [this](const CXMLDOMNode& row) {
                   JxRegValue value; // the fields of searched and restored values start empty and 0
                   kRegValueReader.Read(row, value);
                   // A row that cannot be carried out as written is refused here, for every list.
                   const bool written =
                       value.mode.find(u'i') != std::u16string::npos || IsTrueAnyCase(value.restore);
                   // written is true when mode contains a lower-case i or restore is true in any
                   // case. For example, mode "u" with restore "True" counts as written.
                   // GetRegistryRowFault receives it together with the row.
                   const std::u16string fault = GetRegistryRowFault(value, written);
                   if (!fault.empty()) {
                       GetLog()->Log(LP_WARNING, kModule, kContext, u"Registry row %s is refused: %s.",
                                     DescribeRegistryRow(value).c_str(), fault.c_str());
                       // Returning from the lambda skips only this row; ForEachRow goes on with
                       // the next one.
                       return;
                   }
                   // The mode letters are compared exactly; the three markers ignore case.
                   if (value.mode.find(u'i') != std::u16string::npos)
                       m_RegValuesInstall.push_back(value);
                   // The lists are not exclusive, and each push adds its own copy. A row with mode
                   // "iu", setproperty "X" and restore "TRUE" ends up in four lists. A mode of "I"
                   // in upper case puts the row in neither the install nor the uninstall list.
                   if (value.mode.find(u'u') != std::u16string::npos)
                       m_RegValuesUninstall.push_back(value);
                   if (!value.setproperty.empty())
                       m_RegValuesSetProperty.push_back(value);
                   // These three markers are true for "true" in any case. Any other text,
                   // including an empty one, leaves the row out of their lists.
                   if (IsTrueAnyCase(value.featurecheck))
                       m_RegValuesFeatureCheck.push_back(value);
                   if (IsTrueAnyCase(value.deleteonupdate))
                       m_RegValuesDeleteOnUpdate.push_back(value);
                   if (IsTrueAnyCase(value.restore))
                       m_RegValuesRestore.push_back(value);
               });
}

void JxData::_load_SelfRegFiles() {
    ForEachRow(m_ConfigRoot.GetFirstChildByName(u"SetupSelfRegisterFiles"), u"SetupSelfRegisterFile",
               [this](const CXMLDOMNode& row) {
                   // Register and unregister rows share the record type and the flags but use
                   // different text tables.
                   JxSelfRegFile file;
                   kSelfRegReader.Read(row, file);
                   m_SelfRegFiles.push_back(std::move(file));
               });
    ForEachRow(m_ConfigRoot.GetFirstChildByName(u"SetupSelfUnRegisterFiles"), u"SetupSelfUnRegisterFile",
               [this](const CXMLDOMNode& row) {
                   JxSelfRegFile file;
                   kSelfUnregReader.Read(row, file);
                   m_SelfUnregFiles.push_back(std::move(file));
               });
}

void JxData::_load_Services() {
    ForEachRow(m_ConfigRoot.GetFirstChildByName(u"SetupRegisterServices"), u"SetupRegisterService",
               [this](const CXMLDOMNode& row) {
                   JxService service;
                   kRegisterServiceReader.Read(row, service);
                   // Also keeps the service's current start type for the product when none is kept yet.
                   service.m_StoredStartType = static_cast<int32_t>(GetStoredServiceStartType(service.name));
                   m_InstallServices.push_back(std::move(service));
               });
    ForEachRow(m_ConfigRoot.GetFirstChildByName(u"SetupUnRegisterServices"), u"SetupUnRegisterService",
               [this](const CXMLDOMNode& row) {
                   JxService service;
                   // Services being unregistered get no stored start type; m_StoredStartType keeps
                   // the value it was built with.
                   kUnregisterServiceReader.Read(row, service);
                   m_UninstallServices.push_back(std::move(service));
               });
}

void JxData::_load_Applications() {
    // Links a section name and its row name to the list its rows are added to.
    struct CAppSection {
        const WCHAR* section;
        const WCHAR* row;
        std::vector<JxApplication>* list;
    };
    // All four sections use kApplicationReader. Only the list each section fills differs.
    const CAppSection sections[] = {
        {u"SetupInstallExecuteApplications", u"SetupInstallExecuteApplication", &m_InstallApps},
        {u"SetupUnInstallExecuteApplications", u"SetupUnInstallExecuteApplication", &m_UninstallApps},
        {u"LaunchAtEndOfSetupApps", u"LaunchAtEndOfSetupApp", &m_LaunchAtEndApps},
        {u"LaunchAtEndOfSetupAppFinishDialogs", u"LaunchAtEndOfSetupAppFinishDialog", &m_FinishDialogApps}};
    // The sections are read in table order, and a missing section adds nothing to its list.
    for (const CAppSection& section : sections) {
        ForEachRow(m_ConfigRoot.GetFirstChildByName(section.section), section.row,
                   [&section](const CXMLDOMNode& row) {
                       JxApplication application;
                       kApplicationReader.Read(row, application);
                       section.list->push_back(std::move(application));
                   });
    }
}

} // namespace JxSetup::Data
