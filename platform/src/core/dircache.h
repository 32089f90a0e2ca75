// Case-insensitive lookups of names in host folders, remembered per folder and kept current by
// change notifications, so that asking for a name that is not there does not read the folder each
// time.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace jxplat {

// The entry of `folder` whose name equals `name` ignoring case, or nothing when none does.
// `folderStatus` is the folder's current status (it tells a replaced folder from the remembered one).
// Answers by reading the folder when no notification can be had. `rootSize`, for a folder below the
// machine root, is the length of the machine root's path that `folder` begins with (npos otherwise):
// such a folder, asked about again, is watched from the machine root down, so that later lookups
// in it need no status (FindNameInVouchedFolder).
std::optional<std::string> FindNameIgnoringCase(const std::string& folder, const struct stat& folderStatus,
                                                std::u16string_view name,
                                                size_t rootSize = std::string::npos);

// FindNameIgnoringCase without the folder's status, for a folder that the notifications vouch for:
// no folder on its path from the machine root was renamed, removed or replaced since it was
// checked. `name` is the host's spelling (UTF-8), folded as the folder's own names are. False when
// the folder is not vouched for (its status must be taken).
bool FindNameInVouchedFolder(const std::string& folder, std::string_view name,
                             std::optional<std::string>& own);

// ForEachFolderEntry for a search of `folder` (`rootSize` as for FindNameIgnoringCase): below the
// machine root, the one read also gives the names remembered of it, as the first lookup in it would
// do with a read of its own; where the way from the machine root to the folder above it is watched
// (for a vouched folder), the folder is vouched for too. `folderStatus`, when the caller has just
// taken it (links followed), is the folder's status: not taken again.
bool ForEachFolderEntryRemembering(const std::string& folder, size_t rootSize,
                                   const std::function<bool(std::string_view)>& each,
                                   const struct stat* folderStatus = nullptr);

// Whether the notifications vouch for the folder (see FindNameInVouchedFolder): it lies below the
// machine root it was vouched for, reached from there through folders only, no link on the way.
// With `rootSize` (as for FindNameIgnoringCase), a folder asked about again is watched from the
// machine root down, so that it is vouched for from then on.
bool IsVouchedFolder(const std::string& folder, size_t rootSize = std::string::npos);

// Vouches for a folder that a vouched folder lists under the name its path spells (as one a search
// has read, or with `readNew` one the run has just made there), so that its lookups answer from its
// names: one status call, and for a folder not remembered its watch and one read of it. False when
// the folder above is not vouched for from the machine root of `rootSize` (as for
// FindNameIgnoringCase), does not list that name, the name is no folder, or the folder is not
// remembered and `readNew` is false.
bool VouchFolderBelowVouched(const std::string& folder, size_t rootSize, bool readNew);

// Whether the path is known to be missing: the deepest folder above it that the notifications vouch
// for (see FindNameInVouchedFolder) holds no entry of the next name on its way, in any case. False
// when none tells. `rootSize` as for FindNameIgnoringCase; the names go as the host spells them.
bool IsMissingBelowVouchedFolder(const std::string& path, size_t rootSize);

// Whether the notifications vouch that `root`, an absolute path, still names the folder it was taken
// as (`device`, `inode`): every folder on its way from the host's "/" is watched, none is a link,
// and no entry on the way was renamed, removed or replaced since. The first call (again after a
// change withdrew it) watches the way and takes the root's status; later calls only read the
// notifications (none inside a lookup scope that read them). False when it cannot be vouched for:
// then the root's status must be taken.
bool IsRootWayVouched(const std::string& root, dev_t device, ino_t inode);

// Whether every name of the path after `from` is a plain name: none empty, "." or "..".
bool PlainNames(std::string_view path, size_t from);

// How many folder watches the lookups of this process have asked for: each folder on the way to
// the folders looked up is watched once while nothing on that way changes, not once per lookup.
unsigned long FolderWatchesAdded();

// Within its scope on this thread, the lookups read the change notifications before the first one
// only: a call that maps several paths (a move's source and target) sees the folders as they were
// when it began, as if its lookups had happened at once. Scopes nest.
class CNameLookupScope {
public:
    CNameLookupScope();
    ~CNameLookupScope();
    CNameLookupScope(const CNameLookupScope&) = delete;
    CNameLookupScope& operator=(const CNameLookupScope&) = delete;
};

} // namespace jxplat
