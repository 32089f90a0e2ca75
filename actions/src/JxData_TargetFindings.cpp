// The records of files at CopyFiles' targets, from the disk or from what the first CopyFiles'
// collection kept of them.
#include "JxData_TargetFindings.h"

#include "JxData_Files.h"
#include "jxbase/wow64guard.h"
#include "jxbase/handleholder.h"

namespace JxSetup::Data {
namespace {

std::u16string _info_TargetKey(const std::u16string& path, bool is64Bit) {
    return (is64Bit ? u"64|" : u"32|") + jxtext::Fold(path);
}

void _info_FillDiskRecord(JxFile& record, const std::u16string& path, const JxTargetFindings& findings) {
    record.size = jxtext::ToText(static_cast<unsigned long long>(findings.m_Size));
    record.version = findings.m_Version;
    record.lastwritetime = JxFile::FileTimeToString(findings.m_LastWrite);
    record.sha.clear();
    record.SetFullPath(path);
}

// The findings kept for the key, taken out of the state: each is used once.
bool _info_TakeKept(JxFileActionState& state, const std::u16string& key, JxTargetFindings& taken) {
    const auto found = state.m_TargetFindings.find(key);
    if (found == state.m_TargetFindings.end())
        return false;
    taken = std::move(found->second);
    state.m_TargetFindings.erase(found);
    return true;
}

// What a search of the path says of it; false when nothing has that name.
bool _info_FindTarget(const std::u16string& path, JxListedTarget& found) {
    WIN32_FIND_DATAW data{};
    CFindHandle find(path.empty() ? INVALID_HANDLE_VALUE : FindFirstFileW(path.c_str(), &data));
    if (find == INVALID_HANDLE_VALUE)
        return false;
    find.Close();
    found = _info_ListedTarget(data);
    return true;
}

} // namespace

JxListedTarget _info_ListedTarget(const WIN32_FIND_DATAW& data) {
    // The whole 64-bit size: a file above 2 GB must not read as a negative or wrapped size.
    return {(static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow, data.ftLastWriteTime,
            data.dwFileAttributes};
}

bool _info_ComparesVersions(const JxFile& row) {
    return jxtext::EqualsNoCase(row.copymode, u"byversion");
}

JxFile& _info_CollectTarget(JxData& setupData, JxFile& record, std::u16string& path, bool is64Bit,
                            JxTargetFindingsUse use, bool readVersion, const JxListedTarget* listed) {
    CJxDataLock lock(setupData);
    record = JxFile();
    CWow64FsRedirectionGuard redirection(is64Bit);
    const std::u16string given = path;
    path = setupData.ExpandProperties(path);
    // What the listing said belongs to the name listed: a name that expands to another is found.
    if (listed && path != given)
        listed = nullptr;
    JxFileActionState& state = setupData.GetFileActionState();
    JxTargetFindings findings;
    if (use == JxTargetFindingsUse::Take && state.m_bInitialized &&
        _info_TakeKept(state, _info_TargetKey(path, is64Bit), findings)) {
        // Kept for a row that compares no versions: the file's version is read now.
        if (readVersion && !findings.m_bVersionRead)
            findings.m_Version = JxFile::GetFileVersionString(path);
        _info_FillDiskRecord(record, path, findings);
        record.LogFileInformation();
        return record;
    }
    JxListedTarget found;
    if (listed)
        found = *listed;
    if (!listed && !_info_FindTarget(path, found)) {
        record.SetFullPath(path);
        record.LogFileInformation();
        return record;
    }
    findings.m_Size = found.m_Size;
    if (readVersion)
        findings.m_Version = JxFile::GetFileVersionString(path);
    findings.m_bVersionRead = readVersion;
    findings.m_LastWrite = found.m_LastWrite;
    _info_FillDiskRecord(record, path, findings);
    // Only files are kept, and never a path this run's copies may write or delete.
    if (use == JxTargetFindingsUse::Keep && !(found.m_Attributes & FILE_ATTRIBUTE_DIRECTORY) &&
        jxtext::Fold(path).find(jxtext::Fold(kTemporaryCopySuffix)) == std::u16string::npos)
        state.m_TargetFindings[_info_TargetKey(path, is64Bit)] = std::move(findings);
    record.LogFileInformation();
    return record;
}

void _info_ForgetTargetFindings(JxFileActionState& state) {
    // Swapped out, so that the memory goes too.
    std::unordered_map<std::u16string, JxTargetFindings>().swap(state.m_TargetFindings);
}

} // namespace JxSetup::Data
