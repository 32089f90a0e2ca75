// Searches over the package tree with wildcards.
#include <algorithm>

#include "jxplat/text.h"
#include "jxvfs/InternalPackageDir.h"
#include "jxvfs/InternalPackageFile.h"
#include "jxvfs/VirtualFS.h"

namespace {

// Runs Win32-style find searches over the package tree. _find_Parse turns a pattern into a
// resolved object and a name pattern. FindFirstFile keeps a VFS_SEARCH in m_Searches and uses its
// address as the handle. FindNextFile walks the directory's child map in key order, resuming after
// the last name it returned, and FindClose drops the record. FindMounted and CountMatches use the
// same parse to test or count matches without opening a search.
bool HasWildcard(std::u16string_view text) {
    return text.find_first_of(u"*?") != std::u16string_view::npos;
}

// An empty pattern or "*" matches every name; a pattern without "*" or "?" is a case-insensitive
// equality, so "A.PNG" matches "a.png".
bool MatchesName(std::u16string_view name, std::u16string_view pattern) {
    if (pattern.empty() || pattern == u"*")
        return true;
    return HasWildcard(pattern) ? jxtext::MatchesWildcard(name, pattern)
                                : jxtext::EqualsNoCase(name, pattern);
}

} // namespace

// A pattern ending in "\" must name a directory and may hold no wildcard. A pattern without
// wildcards resolves to any object and leaves namePattern empty. Otherwise the text after the last
// "\" is the name pattern, and the part before it must be a directory: for "\data\*.png", cut is
// 5, namePattern is "*.png" and "\data" is resolved.
bool VirtualFS::_find_Parse(const std::u16string& pattern, std::shared_ptr<InternalPackageObjBase>& target,
                            std::u16string& namePattern) {
    target.reset();
    namePattern.clear();
    if (!m_pPackageMgr || !_vfs_CurrentDirectory() || pattern.empty())
        return false;
    const bool wildcard = HasWildcard(pattern);
    if (pattern.back() == u'\\') {
        if (wildcard)
            return false;
        target = _vfs_Resolve(pattern, nullptr);
        return target && target->IsDirectory();
    }
    if (!wildcard) {
        target = _vfs_Resolve(pattern, nullptr);
        return target != nullptr;
    }
    const size_t cut = pattern.rfind(u'\\');
    // A wildcard pattern with no "\", such as "*.png", is refused rather than searched in the
    // current directory.
    if (cut == std::u16string::npos)
        return false;
    namePattern = pattern.substr(cut + 1);
    if (namePattern.empty())
        return false;
    // "\*.png" searches the merged root, as the leading "\" says.
    target = cut == 0 ? _vfs_Resolve(u"\\", nullptr) : _vfs_Resolve(pattern.substr(0, cut), nullptr);
    return target && target->IsDirectory();
}

// Only handles still held in m_Searches map back to a record; null, INVALID_HANDLE_VALUE and
// closed handles give nullptr, so they are never dereferenced.
VFS_SEARCH* VirtualFS::_find_Lookup(HANDLE search) {
    if (!search || search == INVALID_HANDLE_VALUE)
        return nullptr;
    auto found = std::find_if(m_Searches.begin(), m_Searches.end(), [&](const auto& open) {
        return open.get() == static_cast<VFS_SEARCH*>(search);
    });
    return found == m_Searches.end() ? nullptr : found->get();
}

HANDLE VirtualFS::FindFirstFile(const std::u16string& pattern, InternalPackageObjBase** entry) {
    if (entry)
        *entry = nullptr;
    std::shared_ptr<InternalPackageObjBase> target;
    std::u16string namePattern;
    if (!_find_Parse(pattern, target, namePattern))
        return INVALID_HANDLE_VALUE;
    auto search = std::make_unique<VFS_SEARCH>();
    HANDLE handle = search.get();
    if (target->IsDirectory()) {
        search->directory = std::static_pointer_cast<InternalPackageDir>(target);
        search->namePattern = namePattern;
        m_Searches.push_back(std::move(search));
        // The first match comes from FindNextFile; with none, the search is closed again and
        // m_nLastError stays -4.
        if (!FindNextFile(handle, entry)) {
            FindClose(handle);
            return INVALID_HANDLE_VALUE;
        }
        return handle;
    }
    // A file is the first result; the search then ranges over the current directory, every name.
    search->directory = _vfs_CurrentDirectory();
    m_Searches.push_back(std::move(search));
    if (entry)
        *entry = target.get();
    return handle;
}

bool VirtualFS::FindNextFile(HANDLE search, InternalPackageObjBase** entry) {
    if (entry)
        *entry = nullptr;
    VFS_SEARCH* open = _find_Lookup(search);
    if (!open) {
        m_nLastError = -2;
        return false;
    }
    if (open->directory) {
        const PackageChildMap& children = open->directory->GetChildren();
        // From the name after the last one returned: the directory may have changed in between.
        auto it = open->started ? children.upper_bound(open->lastName) : children.begin();
        for (; it != children.end(); ++it) {
            if (!MatchesName(it->first, open->namePattern))
                continue;
            open->started = true;
            open->lastName = it->first;
            if (entry)
                *entry = it->second.get();
            return true;
        }
    }
    open->started = true;
    m_nLastError = -4;
    return false;
}

bool VirtualFS::FindClose(HANDLE search) {
    VFS_SEARCH* open = _find_Lookup(search);
    if (!open)
        return false;
    m_Searches.erase(std::find_if(m_Searches.begin(), m_Searches.end(),
                                  [&](const auto& candidate) { return candidate.get() == open; }));
    return true;
}

// Answers whether FindFirstFile with the same pattern would yield a first result, without opening
// a search; for a package file it also hands out that file.
bool VirtualFS::FindMounted(const std::u16string& pattern, std::shared_ptr<InternalPackageFile>* file) {
    if (file)
        file->reset();
    std::shared_ptr<InternalPackageObjBase> target;
    std::u16string namePattern;
    if (!_find_Parse(pattern, target, namePattern))
        return false;
    // A path that is no directory is FindFirstFile's first result itself.
    if (!target->IsDirectory()) {
        if (file && target->IsFile())
            *file = std::static_pointer_cast<InternalPackageFile>(target);
        return true;
    }
    const PackageChildMap& children = static_cast<const InternalPackageDir&>(*target).GetChildren();
    if (std::any_of(children.begin(), children.end(),
                    [&](const auto& child) { return MatchesName(child.first, namePattern); }))
        return true;
    m_nLastError = -4; // as the search's first FindNextFile says
    return false;
}

int VirtualFS::CountMatches(const std::u16string& pattern) {
    std::shared_ptr<InternalPackageObjBase> target;
    std::u16string namePattern;
    if (!_find_Parse(pattern, target, namePattern))
        return 0;
    // A non-directory counts as its single result; a directory path without wildcards counts every
    // child, since namePattern is empty.
    if (!target->IsDirectory())
        return 1;
    const PackageChildMap& children = static_cast<const InternalPackageDir&>(*target).GetChildren();
    return static_cast<int>(std::count_if(children.begin(), children.end(), [&](const auto& child) {
        return MatchesName(child.first, namePattern);
    }));
}
