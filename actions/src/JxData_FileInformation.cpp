// File records of the file actions: what the disk, the mounted packages or a metadata row tell
// about one file.
#include "JxData_Files.h"
#include "JxData_TargetFindings.h"

#include "jxbase/wow64guard.h"
#include "jxvfs/InternalPackageFile.h"
#include "jxvfs/VirtualFS.h"

namespace JxSetup::Data {
namespace {

// A decimal number of bytes, nothing else.
bool _info_IsByteCount(const std::u16string& text) {
    return !text.empty() && text.size() <= 19 &&
           text.find_first_not_of(u"0123456789") == std::u16string::npos;
}

} // namespace

JxFile& JxData::CollectFileInformation(JxFile& record, std::u16string& path, bool is64Bit) {
    return _info_CollectTarget(*this, record, path, is64Bit, JxTargetFindingsUse::Ask, true);
}

JxFile& JxData::CollectFileInformationFromVFS(JxFile& record, std::u16string& path) {
    JxPackagedValues values;
    return _info_CollectFromVFS(record, path, values);
}

JxFile& JxData::_info_CollectFromVFS(JxFile& record, std::u16string& path, JxPackagedValues& values) {
    CJxDataLock lock(*this);
    const WCHAR* context = u"JxSetup::Data::JxData::CollectFileInformationFromVFS";
    record = JxFile();
    values = JxPackagedValues();
    path = ExpandProperties(path);
    if (!m_Vfs) {
        GetLog()->Log(LP_ERROR, kFilesModule, context, u"VFS is not initialized.");
        return record;
    }
    // The presence test yields the file that a plain path names; a folder or a pattern names none.
    std::shared_ptr<InternalPackageFile> found;
    if (!m_Vfs->FindMounted(path, &found)) {
        GetLog()->Log(LP_WARNING, kFilesModule, context, u"File not found in vfs: %s", path.c_str());
    } else {
        InternalPackageFile* file = found.get();
        if (!file) {
            GetLog()->Log(LP_WARNING, kFilesModule, context, u"Can't find file object in vfs: %s",
                          path.c_str());
        } else {
            values.m_bFound = true;
            values.m_Size = file->GetSize64();
            values.m_bHasSize = values.m_Size != ~0ULL;
            if (!values.m_bHasSize)
                GetLog()->Log(LP_WARNING, kFilesModule, context,
                              u"GetFileSize returned an invalid size for file %s. Errorcode: %d",
                              path.c_str(), static_cast<int>(GetLastError()));
            // Only a recorded version is a version: a file without one has none (not "0.0.0.0").
            DWORD length = 0;
            values.m_bHasVersion = file->GetTaggedValue(40, &length) != 0 || length != 0;
            if (values.m_bHasVersion)
                file->GetVersionWords(&values.m_Version[0], &values.m_Version[1], &values.m_Version[2],
                                      &values.m_Version[3]);
            file->GetFileTime(&values.m_LastWrite);
            values.m_bHasSha = file->GetHashDigest(values.m_Sha);
        }
    }
    _info_FillPackagedRecord(record, path, values);
    record.LogFileInformation();
    return record;
}

void _info_FillPackagedRecord(JxFile& record, const std::u16string& path, const JxPackagedValues& values) {
    if (!values.m_bFound)
        return;
    if (values.m_bHasSize)
        record.size = jxtext::ToText(static_cast<unsigned long long>(values.m_Size));
    if (values.m_bHasVersion)
        record.version = jxpkg::VersionText(values.m_Version);
    record.lastwritetime = JxFile::FileTimeToString(values.m_LastWrite);
    record.sha = values.m_bHasSha ? jxpkg::DigestText(values.m_Sha) : std::u16string();
    record.m_bInPackage = true;
    record.SetFullPath(path);
}

JxFile _files_SourceRecord(const JxPackageSource& source, const std::u16string& componentId) {
    JxFile record;
    if (source.m_Values.m_bFound)
        _info_FillPackagedRecord(record, source.GetFullPath(), source.m_Values);
    record.componentid = componentId;
    record.language = source.GetLanguage();
    return record;
}

JxFile& JxData::CollectFileInformationFromPackageEntry(JxFile& record, const JxFile& row) {
    CJxDataLock lock(*this);
    const WCHAR* context = u"JxSetup::Data::JxData::CollectFileInformationFromPackageEntry";
    record = JxFile();
    // Records hold bytes, as records of files on disk do. A metadata row's "size" is kilobytes with
    // two decimals; the packaged file's own size is the exact figure, and a row read from a list
    // that carries bytes (a plain decimal number) is taken as it is. Anything else stays unknown
    // rather than being compared as a wrong number of bytes.
    std::u16string packagePath = u"\\" + row.componentid + u"\\";
    if (!row.language.empty())
        packagePath += row.language + u"\\";
    packagePath += row.name;
    InternalPackageFile* file = m_Vfs && !row.componentid.empty() ? m_Vfs->GetFile(packagePath) : nullptr;
    if (file && file->GetSize64() != ~0ULL) {
        record.size = jxtext::ToText(static_cast<unsigned long long>(file->GetSize64()));
    } else if (_info_IsByteCount(row.size)) {
        record.size = row.size;
    } else if (!row.size.empty()) {
        GetLog()->Log(LP_WARNING, kFilesModule, context, u"Size of %s in bytes is unknown (%s).",
                      row.name.c_str(), row.size.c_str());
    }
    record.version = row.version;
    record.lastwritetime = row.lastwritetime;
    record.sha = row.sha;
    record.SetFullPath(row.name);
    record.LogFileInformation();
    return record;
}

} // namespace JxSetup::Data
