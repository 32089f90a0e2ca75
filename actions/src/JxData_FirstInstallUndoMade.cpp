// What else a first installation makes besides files and registry rows: the services it registers,
// the setup service's program it copies, the links it puts into the shell folders and the share
// counters it writes. Each is noted before it is made, where nothing of its name was there, so that
// a run that does not reach its end takes it back with the rest (JxData_FirstInstallUndo.cpp).
#include "JxFile_ShortcutGroups.h"

#include "jxactions/JxServiceControl.h"
#include "jxbase/ServiceController.h"
#include "jxplat/text.h"
#include "jxsetupdata/JxData.h"
#include "jxsetupdata/JxFile.h"
#include "jxsetupdata/JxOwnedFolders.h"

namespace JxSetup::Data {
namespace {

const WCHAR* const kModule = u"lib";
const WCHAR* const kUndo = u"JxSetup::Data::JxData::UndoFirstInstall";
const WCHAR* const kComponentsKey = u"JxSetup\\Components";
const WCHAR* const kSxsKey = u"SOFTWARE\\TOLVANE";

} // namespace

void JxData::_undo_NoteService(const std::u16string& name) {
    JxFirstInstallUndo& undo = m_FirstInstallUndo;
    if (!undo.m_bActive || IsCountingProcessSteps() || name.empty() ||
        ServiceController::IsRegistered(name.c_str(), nullptr))
        return;
    for (const std::u16string& noted : undo.m_Services)
        if (jxtext::EqualsNoCase(noted, name))
            return;
    undo.m_Services.push_back(name);
}

void JxData::_undo_NoteSetupServiceProgram(const std::u16string& folder, const std::u16string& program) {
    JxFirstInstallUndo& undo = m_FirstInstallUndo;
    if (!undo.m_bActive || IsCountingProcessSteps() || program.empty() || JxFile::FileExists(program))
        return;
    undo.m_SetupServiceProgram = program;
    undo.m_SetupServiceFolder.clear();
    // The highest level of the folder that is not there yet: the copy makes the levels down from it.
    std::u16string made;
    for (std::u16string level = JxFile::RemoveTrailingBackslash(folder);
         !level.empty() && GetFileAttributesW(level.c_str()) == INVALID_FILE_ATTRIBUTES;
         level = JxFile::GetPathPart(level))
        made = level;
    // A service folder the copy makes is the product's: the undo may delete there. Only the
    // service folder, for a level above may hold the install folder, whose files are not its own.
    if (!made.empty() &&
        UseFolderForWriting(*this, u"the setup service", JxFile::GetPathPart(program), kModule, kUndo))
        undo.m_SetupServiceFolder = made;
}

void JxData::_undo_SetupServiceProgram() {
    JxFirstInstallUndo& undo = m_FirstInstallUndo;
    const std::u16string program = undo.m_SetupServiceProgram;
    const std::u16string made = undo.m_SetupServiceFolder;
    undo.m_SetupServiceProgram.clear();
    undo.m_SetupServiceFolder.clear();
    const std::u16string folder = JxFile::GetPathPart(program);
    if (!JxFile::FileExists(program) ||
        !IsOwnedFolder(*this, folder, kModule, kUndo, u"setup service folder"))
        return;
    JxLog* log = GetLog();
    if (!DeleteFileW(program.c_str())) {
        log->Log(LP_WARNING, kModule, kUndo, u"The setup service program %s could not be removed (error %d).",
                 program.c_str(), static_cast<int>(GetLastError()));
        MoveFileExW(program.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
        return;
    }
    log->Log(LP_INFO, kModule, kUndo, u"The setup service program %s is removed.", program.c_str());
    if (made.empty())
        return;
    // The folders the copy made, deepest first, as far as they are empty.
    for (std::u16string level = folder; level.size() >= made.size() && RemoveDirectoryW(level.c_str());
         level = JxFile::GetPathPart(level)) {
        log->Log(LP_INFO, kModule, kUndo, u"Folder deleted: %s", level.c_str());
        if (jxtext::EqualsNoCase(level, made))
            break;
    }
}

void JxData::_undo_NoteShortcut(const std::u16string& shellFolder, const std::u16string& linkName) {
    JxFirstInstallUndo& undo = m_FirstInstallUndo;
    if (!undo.m_bActive || IsCountingProcessSteps() ||
        JxFile::FileExists(JxFile::CombinePath(shellFolder, linkName)))
        return;
    undo.m_Shortcuts.emplace_back(shellFolder, linkName);
}

void JxData::_undo_NoteShareCounters() {
    // Each value the counter list may write, as the registry rows' values are noted: a key the run
    // makes goes whole, a value that was there gets its data back.
    for (const JxShareCounter& counter : m_ShareCounters.GetCounters()) {
        const std::u16string key =
            std::u16string(kComponentsKey) + u"\\" + counter.m_ComponentId + u"\\" + counter.m_FeatureName;
        _undo_NoteRegistryWrite(HKEY_CLASSES_ROOT, 0, key, u"ShareCount", false);
        _undo_NoteRegistryWrite(HKEY_CLASSES_ROOT, 0, key, u"DestinationDir", false);
    }
    // Also the side-by-side names that the save itself makes when no product was counted.
    for (const std::u16string& name : m_ShareCounters.GetSxsNamesToSave())
        _undo_NoteRegistryWrite(HKEY_LOCAL_MACHINE, 0, kSxsKey, name, false);
}

void JxData::_undo_Services() {
    JxLog* log = GetLog();
    std::vector<std::u16string>& services = m_FirstInstallUndo.m_Services;
    // The last registered first; a running service is stopped by its removal.
    for (auto name = services.rbegin(); name != services.rend(); ++name) {
        if (!ServiceController::IsRegistered(name->c_str(), nullptr))
            continue;
        if (RemoveService(*name, nullptr))
            log->Log(LP_INFO, kModule, kUndo, u"Service %s is removed.", name->c_str());
        else
            log->Log(LP_WARNING, kModule, kUndo, u"Service %s could not be removed (error %d).",
                     name->c_str(), static_cast<int>(GetLastError()));
    }
    services.clear();
}

void JxData::_undo_Shortcuts() {
    JxLog* log = GetLog();
    std::vector<std::pair<std::u16string, std::u16string>>& links = m_FirstInstallUndo.m_Shortcuts;
    for (auto link = links.rbegin(); link != links.rend(); ++link) {
        const std::u16string path = JxFile::CombinePath(link->first, link->second);
        if (!JxFile::FileExists(path))
            continue;
        if (!DeleteFileW(path.c_str())) {
            log->Log(LP_WARNING, kModule, kUndo, u"Shortcut %s could not be removed (error %d).",
                     path.c_str(), static_cast<int>(GetLastError()));
            continue;
        }
        log->Log(LP_INFO, kModule, kUndo, u"Shortcut %s is removed.", path.c_str());
        _lnk_RemoveEmptiedGroups(link->first, link->second, kUndo);
    }
    links.clear();
}

} // namespace JxSetup::Data
