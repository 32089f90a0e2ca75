// State shared by the file actions of one run: the file rows of the definition by component, the
// records of their files in the packages, the temporary copies made and the
// folders created for them. Built by the first CopyFiles of a run and read by the commit and by
// the removal of what was not committed; the operations live with the installation actions.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "jxsetupdata/JxFile.h"
#include "jxsetupdata/JxFoldedPathIndex.h"
#include "jxsetupdata/JxRowText.h"
#include "jxsetupdata/JxSequenceData.h"
#include "jxsetupdata/JxSharedText.h"

namespace JxSetup::Data {

// What the engine appends to a target's name for the temporary copy that waits to replace it.
inline constexpr const char16_t* kTemporaryCopySuffix = u".jxtmp";

// One temporary copy: the file row it comes from (shared by every file of the row), the size of
// the file in the packages and the paths that tie them together.
struct JxFileCopyRecord {
    std::shared_ptr<const JxFile> m_Definition;
    long long m_SourceSize = 0;  // bytes of the file in the packages (0 when unknown)
    std::u16string m_SourcePath; // inside the mounted packages; released once the copy is made
    // The target in two parts: its folder (up to and with the last "\"), one text for the records
    // of one folder, and the rest. A run holds a record per file, and a full path each would cost
    // more than the rest of the record.
    JxSharedText m_TargetFolder; // empty for a path without a "\"
    std::u16string m_TargetName;
    // The temporary copy below the component's alternative folder; empty when the copy waits beside
    // its target, where its name follows from the target's (a run holds a record per file, and a
    // second full path each would cost as much as the target's).
    JxRowText m_AlternativeTemporary;
    // The flags together: four records fill one block of the run's list.
    bool m_bSourceInPackage = false;
    bool m_b64Bit = false;     // the row's 64-bit field is "true": redirection off for its files
    bool m_bExtracted = false; // this run wrote the temporary file (it made it anew, exclusively)
    // The commit moved the file onto its target or registered the move for the next reboot (or
    // found nothing to move); the removal of uncommitted copies leaves the record alone then.
    bool m_bCommitted = false;
    bool m_bMoved = false;      // the commit moved this run's file onto the target
    bool m_bRolledBack = false; // its temporary file was removed

    // The target's full path.
    std::u16string TargetPath() const { return m_TargetFolder + m_TargetName; }
    // Sets the target; its folder is taken from the run's texts of target folders.
    void SetTargetPath(std::u16string_view path, JxSharedTextPool& folders) {
        const size_t slash = path.rfind(u'\\');
        const size_t name = slash == std::u16string_view::npos ? 0 : slash + 1;
        m_TargetFolder = folders.Take(std::u16string(path.substr(0, name)));
        m_TargetName = path.substr(name);
    }

    // The path of the temporary copy: the alternative one, or the target's path + ".jxtmp". The
    // copy, the commit, the rollback and the next run's clean-up all name it so.
    std::u16string TemporaryPath() const {
        return m_AlternativeTemporary.empty() ? TargetPath() + kTemporaryCopySuffix
                                              : m_AlternativeTemporary.str();
    }
};

// The values of a file in the mounted packages that its record carries, as the package tree gives
// them; the record's texts are made from them when the record is needed.
struct JxPackagedValues {
    bool m_bFound = false; // the tree has the file: the record has its path and these values
    bool m_bHasSize = false;
    bool m_bHasVersion = false;
    bool m_bHasSha = false;
    WORD m_Version[4] = {};
    ULONGLONG m_Size = 0;
    FILETIME m_LastWrite = {};
    BYTE m_Sha[32] = {};
};

// The folder part of packaged files' paths (up to and with the last "\") and the language they
// were collected for: the files of one folder share it.
struct JxPackageFolder {
    std::u16string m_Path;
    std::u16string m_Language;
};

// What the file actions keep of one file in the mounted packages: its path, split so that the files
// of one folder share the folder part, and its values (a whole JxFile per packaged file would cost
// kilobytes each). Its component is the list's.
struct JxPackageSource {
    std::shared_ptr<const JxPackageFolder> m_Folder; // never null
    std::u16string m_Name;                           // the path after its folder part
    JxPackagedValues m_Values;

    // The full path of the record (empty when the file was not found).
    std::u16string GetFullPath() const { return m_Folder->m_Path + m_Name; }
    // The record's name: the path's file part, or the whole path when that is empty.
    std::u16string_view GetName() const {
        return m_Name.empty() ? std::u16string_view(m_Folder->m_Path) : std::u16string_view(m_Name);
    }
    const std::u16string& GetLanguage() const { return m_Folder->m_Language; }
};

// What the disk answered about one existing file at a CopyFiles target: what its record is made of.
struct JxTargetFindings {
    ULONGLONG m_Size = 0;
    FILETIME m_LastWrite{};
    std::u16string m_Version;
    // Whether m_Version was read: only a row whose copy mode compares versions reads it.
    bool m_bVersionRead = false;
};

// One folder that a file action created (never one that was there before).
struct JxFileCreatedFolder {
    std::u16string m_Path;
    bool m_b64Bit = false;
};

// Positions of one component's package files in its list, by full path and by folded folder, so
// that a row finds its sources without walking the whole list. Each is made when a row first needs
// it: the paths for a row that names one file, the folders for a row with a pattern.
struct JxFileSourceIndex {
    bool m_bPathsIndexed = false;
    JxFoldedPathIndex m_ByPath;
    bool m_bFoldersIndexed = false;
    std::unordered_map<std::u16string, std::vector<size_t>> m_ByFolder;
};

// The file rows of one component, in their order: pointers to the rows of the loaded list
// (JxData::m_Files), not copies. The file actions do not change the rows, and a load that replaces
// the loaded list while the file actions refer to it hands the old list to the state
// (JxFileActionState::m_EarlierLoads), which keeps every row where it was.
class JxDefinitionRowList {
public:
    class const_iterator {
    public:
        explicit const_iterator(std::vector<const JxFile*>::const_iterator at) : m_At(at) {}
        const JxFile& operator*() const { return **m_At; }
        const JxFile* operator->() const { return *m_At; }
        const_iterator& operator++() {
            ++m_At;
            return *this;
        }
        bool operator==(const const_iterator& other) const { return m_At == other.m_At; }
        bool operator!=(const const_iterator& other) const { return m_At != other.m_At; }

    private:
        std::vector<const JxFile*>::const_iterator m_At;
    };
    const_iterator begin() const { return const_iterator(m_Rows.cbegin()); }
    const_iterator end() const { return const_iterator(m_Rows.cend()); }
    size_t size() const { return m_Rows.size(); }
    bool empty() const { return m_Rows.empty(); }
    const JxFile& operator[](size_t position) const { return *m_Rows[position]; }
    void reserve(size_t count) { m_Rows.reserve(count); }
    // The row must outlive the list: one of the loaded rows.
    void push_back(const JxFile& row);
    // A pointer to the row that owns nothing when the row lies among this list's rows (the loaded
    // list outlives every user of the file actions' state); a copy of its own otherwise.
    std::shared_ptr<const JxFile> Share(const JxFile& row) const;

private:
    std::vector<const JxFile*> m_Rows;
    const JxFile* m_Lowest = nullptr; // the bounds of the rows' addresses
    const JxFile* m_Highest = nullptr;
};

struct JxFileActionState {
    bool m_bInitialized = false;
    JxSequenceAction m_Action; // the running action, for the error record
    // Component id (exact) -> its rows and its package files. Lists that grow by a record per file
    // are deques: growing never holds an old and a new copy of the whole list at once.
    std::unordered_map<std::u16string, JxDefinitionRowList> m_DefinitionRows;
    // Lists of rows that a later load of the definition replaced while the lists above referred
    // to them: moved here whole, so that each row keeps its address.
    std::vector<std::vector<JxFile>> m_EarlierLoads;
    // Folded "feature\ncomponent" of every pair that holds a prerequisite row: the rows do not
    // change while the file actions run, so each row asks this set instead of walking all rows.
    std::unordered_set<std::u16string> m_PrerequisiteComponents;
    std::unordered_map<std::u16string, std::deque<JxPackageSource>> m_PackageSources;
    std::unordered_map<std::u16string, JxFileSourceIndex> m_SourceIndex; // made on first use
    std::deque<JxFileCopyRecord> m_Copied;
    JxSharedTextPool m_TargetFolders;   // the copy records' target folders, each held once
    JxFoldedPathIndex m_TemporaryPaths; // the temporary path of each copy record -> its position
    std::vector<JxFileCreatedFolder> m_CreatedFolders; // one per level, in creation order
    // Folders the file actions made or found in this run (folded, with the redirection they were
    // asked under), so that each is asked about once; forgotten when the run removes folders.
    std::unordered_set<std::u16string> m_KnownFolders;
    // The texts with property references of the rows and their components' folders, expanded as
    // one CopyFiles reads them (key: the language of a resource row, or "\1" for the run's own,
    // then "\0" and the text): its check before the first copy and the copy itself expand each
    // once. Emptied when the next CopyFiles begins.
    std::unordered_map<std::u16string, std::u16string> m_ExpandedTexts;
    // What the first CopyFiles' collection found at its existing targets (key: the redirection asked
    // under and the folded path), each taken once by that CopyFiles' copy decisions. The state's own,
    // so that nothing kept outlives it; forgotten when that CopyFiles ends and when the next one is
    // initialized.
    std::unordered_map<std::u16string, JxTargetFindings> m_TargetFindings;
    // Whether each expanded folder of the rows lies on one of the machine's drives, as one
    // CopyFiles asked it: emptied with the expanded texts, since a drive may have gone since.
    std::unordered_map<std::u16string, bool> m_LocalFolders;
    // Seam of the tests: called at "extracted" (after each temporary file was written) and
    // "committed" (after each file was moved onto its target).
    std::function<void(const char* point)> m_HookForTesting;
};

} // namespace JxSetup::Data
