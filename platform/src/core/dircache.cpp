// The names of recently searched host folders, folded for case-insensitive lookups. Each
// remembered folder is watched with inotify; every change of its entries, by this process or any
// other, arrives as an event and is applied before the next lookup, so an answer is never older
// than the lookup. A lost event queue, a moved or removed folder, or a folder replaced under the
// same path forgets what was remembered. Without inotify every lookup reads the folder.
//
// A remembered folder below the machine root can also be vouched for: its ancestors up to the
// machine root are watched too, and any change of an entry on its path (a folder on the way
// renamed, removed or replaced) withdraws the vouching, so that a lookup in it needs no status of
// the folder to know that its path still leads to it.
#include "core/dircache.h"
#include "core/folderentries.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "jxplat/text.h"

namespace jxplat {
namespace {

// A product's tree of a few thousand folders stays remembered for the whole run: forgetting them
// all would watch and read each of them again.
constexpr size_t kMaxFolders = 32768;

// The lookup scope of this thread (CNameLookupScope): its depth, and whether the notifications were
// read in it.
thread_local int t_scopeDepth = 0;
thread_local bool t_scopeRead = false;

// Set in a forked child (asking for the process id at every lookup would cost a system call).
std::atomic<bool> g_forked{false};
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

struct CFolderNames {
    dev_t device = 0;
    ino_t inode = 0;
    int watch = -1;
    bool vouched = false;     // its path is known to lead to it (see _cache_Vouch)
    size_t vouchedFrom = 0;   // the length of the machine root's path it was watched from
    bool vouchFailed = false; // its path could not be watched: not tried again while remembered
    // While vouched for: the watched folders on its path from the machine root, each with its entry
    // on the way, so that a folder below it is vouched for without watching them again.
    std::vector<std::pair<int, std::string>> steps;
    // Vouched folders one step below it whose way is its own and that step, watched only for that
    // step: a change on the rest of their way withdraws them through it (see _cache_Unvouch).
    std::unordered_set<std::string> below;
    std::unordered_map<std::u16string, std::string> names; // folded name -> own name
};

// The way from the host's "/" to the machine root, watched for the root's check (IsRootWayVouched).
struct CRootWay {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    bool vouched = false;
    bool failed = false; // could not be watched: not tried again for this root and identity
    std::vector<int> watches;
};

// A watched folder on the path of vouched folders: for each of its entries on such a path, the
// vouched folders that the entry leads to.
struct CAncestor {
    std::unordered_map<std::string, std::unordered_set<std::string>> leadsTo;
};

// Hashes a path given as a string or a part of one alike: the folders above a path are looked up
// by its leading part, with no copy of it made for each level.
struct CPathHash {
    using is_transparent = void;
    size_t operator()(std::string_view path) const { return std::hash<std::string_view>{}(path); }
};
template <typename T> using CPathMap = std::unordered_map<std::string, T, CPathHash, std::equal_to<>>;

class CFolderNameCache {
    using CFolder = CPathMap<CFolderNames>::value_type;

public:
    std::optional<std::string> Find(const std::string& folder, const struct stat& status,
                                    std::u16string_view name, size_t rootSize) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!_cache_Ready())
            return ScanFolder(folder, name);
        _cache_Refresh();
        const auto found = _cache_Ask(folder, status, rootSize);
        if (found == m_folders.end())
            return ScanFolder(folder, name);
        return _cache_Lookup(found->second, name);
    }

    // `name` as the host spells it (UTF-8): folded as the remembered names were.
    bool FindVouched(const std::string& folder, std::string_view name, std::optional<std::string>& own) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!_cache_Ready())
            return false;
        // Events only ever withdraw vouching: a folder not vouched for now needs no reading of them.
        auto found = m_folders.find(folder);
        if (found == m_folders.end() || !found->second.vouched)
            return false;
        _cache_Refresh();
        found = m_folders.find(folder);
        if (found == m_folders.end() || !found->second.vouched)
            return false;
        _cache_FoldHostName(name);
        auto match = found->second.names.find(m_folded);
        own = match == found->second.names.end() ? std::nullopt : std::optional<std::string>(match->second);
        return true;
    }

    // Whether the deepest folder above `path` that is vouched for from the machine root (its first
    // `rootSize` bytes) has no entry of the next name on the way, in any case: then nothing below
    // that name is there. False when no such folder tells.
    bool IsMissingBelowVouched(const std::string& path, size_t rootSize) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!_cache_Ready() || rootSize == std::string::npos)
            return false;
        // Events only ever withdraw vouching: a path with no vouched folder above it needs no
        // reading of them.
        if (!_cache_DeepestVouched(path, rootSize).first)
            return false;
        _cache_Refresh();
        const auto [folder, cut] = _cache_DeepestVouched(path, rootSize);
        if (!folder)
            return false;
        const size_t next = std::min(path.find('/', cut + 1), path.size());
        // A name too long for the host is an error of its own, not a missing entry.
        if (next - cut - 1 > NAME_MAX)
            return false;
        _cache_FoldHostName(std::string_view(path).substr(cut + 1, next - cut - 1));
        return !folder->names.count(m_folded);
    }

    bool IsRootWayVouched(const std::string& root, dev_t device, ino_t inode) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!_cache_Ready())
            return false;
        if (m_rootWay.path != root || m_rootWay.device != device || m_rootWay.inode != inode) {
            _cache_DropRootWay();
            m_rootWay.failed = false;
            m_rootWay.path = root;
            m_rootWay.device = device;
            m_rootWay.inode = inode;
        }
        _cache_Refresh(); // a change on the way withdraws it
        if (m_rootWay.vouched)
            return true;
        if (m_rootWay.failed)
            return false;
        m_rootWay.failed = !_cache_VouchRootWay();
        return m_rootWay.vouched;
    }

    unsigned long WatchesAdded() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_watchesAdded;
    }

    // A folder that the vouched folder above it lists under the name its path spells: vouched for
    // now, for one status call when its names are remembered, else (with `readNew`) for that call,
    // its watch and one read of it. The status is taken after the watch above is in place, so that a
    // change of the entry since arrives as an event of that watch; a second status after the
    // folder's own watch (as _cache_Vouch takes it for a way not yet watched) would tell nothing more.
    bool VouchBelowVouched(const std::string& folder, size_t rootSize, bool readNew) {
        std::lock_guard<std::mutex> guard(m_lock);
        const size_t cut = folder.rfind('/');
        if (!_cache_Ready() || rootSize == std::string::npos || cut == std::string::npos || cut <= rootSize ||
            folder.size() - cut - 1 > NAME_MAX)
            return false;
        if (!_cache_AboveVouched(folder, cut, rootSize))
            return _cache_VouchRemembered(folder, rootSize);
        if (!readNew && !m_folders.count(folder))
            return false;
        // Events only ever withdraw vouching, and forget folders: read when there is some to withdraw.
        _cache_Refresh();
        auto above = m_folders.find(std::string_view(folder).substr(0, cut));
        if (!_cache_AboveVouched(folder, cut, rootSize))
            return false;
        const std::string_view name = std::string_view(folder).substr(cut + 1);
        _cache_FoldHostName(name);
        const auto listed = above->second.names.find(m_folded);
        if (listed == above->second.names.end() || listed->second != name)
            return false;
        auto found = m_folders.find(folder);
        if (found != m_folders.end()) {
            if (found->second.vouched && found->second.vouchedFrom == rootSize)
                return true;
            if (found->second.vouched || found->second.vouchFailed)
                return false;
            if (_cache_Vouch(*found, rootSize))
                return true;
            _cache_Forget(found);
            return false;
        }
        if (!readNew)
            return false;
        std::vector<std::pair<int, std::string>> steps = above->second.steps;
        steps.emplace_back(above->second.watch, std::string(name));
        // A link in the folder's place is never vouched for (nor watched: the watch follows none).
        struct stat status {};
        if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
            return false;
        found = _cache_Remember(folder, status);
        // Remembering a folder too many forgets every other, the one above too: then not vouched.
        if (found == m_folders.end() || !_cache_AboveVouched(folder, cut, rootSize))
            return false;
        above = m_folders.find(std::string_view(folder).substr(0, cut));
        _cache_MarkVouched(*found, std::move(steps), rootSize, &above->second);
        return true;
    }

    bool IsVouched(const std::string& folder, size_t rootSize) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!_cache_Ready())
            return false;
        // Vouched for below a deeper machine root: the folders between the two, now below the
        // root, were never watched. It is watched again from the current root.
        auto earlier = m_folders.find(folder);
        if (earlier != m_folders.end() && earlier->second.vouched && earlier->second.vouchedFrom > rootSize) {
            _cache_Unvouch(earlier->second);
            earlier->second.vouchFailed = false;
        }
        if (_cache_IsVouched(folder)) {
            _cache_Refresh(); // events only ever withdraw vouching
            if (_cache_IsVouched(folder))
                return true;
        }
        if (rootSize == std::string::npos)
            return false;
        _cache_Refresh();
        // Remembered (its names read, as a search of it reads them) and not vouched for: vouching
        // takes the status of its path after the watches of its way are in place and compares it with
        // the folder remembered, so that no status is needed before. A path that leads elsewhere now
        // forgets it, and it is asked about anew below.
        const auto remembered = m_folders.find(folder);
        if (remembered != m_folders.end() && !remembered->second.vouched && !remembered->second.vouchFailed) {
            if (_cache_Vouch(*remembered, rootSize))
                return true;
            _cache_Forget(remembered);
        }
        // Not vouched for: asked about as for a lookup of a name in it, and vouched for at once even
        // the first time (a check of its changes would otherwise resolve its whole path, one call
        // per name on the way, where vouching watches only the folders on the way not yet watched).
        struct stat status {};
        if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
            return false;
        const auto found = _cache_Ask(folder, status, rootSize, true);
        return found != m_folders.end() && found->second.vouched;
    }

    // The folder read once for a search and for the names remembered of it too: the first lookup in
    // it would read it again (see _cache_Ask). Where its way is watched, it is vouched for at once;
    // elsewhere it is remembered as a first lookup would remember it. Empty when the cache did not
    // read it (the caller reads it itself); else whether the read completed.
    std::optional<bool> ListRemembering(const std::string& folder, size_t rootSize,
                                        const std::function<bool(std::string_view)>& each,
                                        const struct stat* folderStatus) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!_cache_Ready() || rootSize == std::string::npos || m_folders.count(folder))
            return std::nullopt;
        // Events only ever withdraw vouching: a folder whose way is not watched needs no reading of
        // them. A new folder's names are read after its watch is in place: they need none either.
        bool wayWatched = _cache_WayWatchedTo(folder, rootSize);
        if (wayWatched) {
            _cache_Refresh();
            if (m_folders.count(folder))
                return std::nullopt;
            wayWatched = _cache_WayWatchedTo(folder, rootSize);
        }
        struct stat status {};
        if (folderStatus)
            status = *folderStatus;
        else if (::stat(folder.c_str(), &status) != 0)
            return std::nullopt;
        if (!S_ISDIR(status.st_mode))
            return std::nullopt;
        std::optional<bool> read;
        const auto found = _cache_Remember(folder, status, &each, &read);
        if (found != m_folders.end() && wayWatched)
            found->second.vouchFailed = !_cache_Vouch(*found, rootSize);
        return read;
    }

    static std::optional<std::string> ScanFolder(const std::string& folder, std::u16string_view name) {
        std::optional<std::string> found;
        ForEachFolderEntry(folder, [&](std::string_view own) {
            if (!jxtext::EqualsNoCase(jxtext::Utf8ToUtf16(own), name))
                return true;
            found = std::string(own);
            return false;
        });
        return found;
    }

private:
    // A folder remembered from a read of it (a search listed it) and not vouched for, below a folder
    // that is not vouched for: vouched for through its own way, for one status of it taken after
    // the way's watches are in place (as IsVouched does). False when it is not such a folder or its
    // path leads elsewhere now (then it is forgotten).
    bool _cache_VouchRemembered(const std::string& folder, size_t rootSize) {
        auto found = m_folders.find(folder);
        if (found == m_folders.end() || found->second.vouched || found->second.vouchFailed)
            return false;
        _cache_Refresh(); // a folder moved or removed since it was read is forgotten
        found = m_folders.find(folder);
        if (found == m_folders.end() || found->second.vouchFailed)
            return false;
        if (found->second.vouched)
            return found->second.vouchedFrom == rootSize;
        if (_cache_Vouch(*found, rootSize))
            return true;
        _cache_Forget(found);
        return false;
    }

    // A forked child shares the parent's notification descriptor; it starts over with its own.
    bool _cache_Ready() {
        if (m_fd >= 0 && !g_forked.load(std::memory_order_relaxed))
            return true;
        if (m_fd >= 0)
            ::close(m_fd);
        m_folders.clear();
        m_byWatch.clear();
        m_ancestors.clear();
        m_wayHints.clear();
        m_rootWay = CRootWay();
        g_forked.store(false, std::memory_order_relaxed);
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        return m_fd >= 0;
    }

    // The remembered folder at `folder` as it is now (`status`): remembered the first time it is
    // asked about; asked about again (the first time with `vouchAtOnce`), its way from the machine
    // root is watched (with `rootSize`). End when it cannot be remembered.
    CPathMap<CFolderNames>::iterator _cache_Ask(const std::string& folder, const struct stat& status,
                                                size_t rootSize, bool vouchAtOnce = false) {
        auto found = m_folders.find(folder);
        if (found != m_folders.end() &&
            (found->second.device != status.st_dev || found->second.inode != status.st_ino)) {
            _cache_Forget(found);
            found = m_folders.end();
        }
        if (found == m_folders.end()) {
            // A folder new below a vouched one (as one the run has just made) costs one watch more to
            // vouch for: done at once, so that its next lookups need no status.
            found = _cache_Remember(folder, status);
            if (found != m_folders.end() && rootSize != std::string::npos &&
                (vouchAtOnce || _cache_DeepestVouched(folder, rootSize).second == folder.rfind('/')))
                found->second.vouchFailed = !_cache_Vouch(*found, rootSize);
            return found;
        }
        if (!found->second.vouched && !found->second.vouchFailed && rootSize != std::string::npos)
            found->second.vouchFailed = !_cache_Vouch(*found, rootSize);
        return found;
    }

    // Whether the folder that holds `folder` (its path ends at `cut`) is vouched for from the
    // machine root of `rootSize`.
    bool _cache_AboveVouched(const std::string& folder, size_t cut, size_t rootSize) const {
        const auto above = m_folders.find(std::string_view(folder).substr(0, cut));
        return above != m_folders.end() && above->second.vouched && above->second.vouchedFrom == rootSize;
    }

    bool _cache_IsVouched(const std::string& folder) const {
        const auto found = m_folders.find(folder);
        return found != m_folders.end() && found->second.vouched;
    }

    std::optional<std::string> _cache_Lookup(const CFolderNames& folder, std::u16string_view name) {
        jxtext::FoldInto(m_folded, name);
        auto match = folder.names.find(m_folded);
        if (match == folder.names.end())
            return std::nullopt;
        return match->second;
    }

    void _cache_ForgetAll() {
        for (auto& [folder, names] : m_folders)
            ::inotify_rm_watch(m_fd, names.watch);
        for (auto& [watch, ancestor] : m_ancestors)
            ::inotify_rm_watch(m_fd, watch);
        m_folders.clear();
        m_byWatch.clear();
        m_ancestors.clear();
        m_wayHints.clear();
        // Lost events may have been the way's: it is watched and checked again.
        m_rootWay.watches.clear();
        m_rootWay.vouched = false;
        m_rootWay.failed = false;
    }

    // Watches each folder from the host's "/" down to the machine root's folder, top down, each
    // refused when it is a link, then checks that the path still leads to the root as it was taken:
    // from then on a change of an entry on the way arrives as an event of a watch that was there
    // before it. True when the way is vouched for.
    bool _cache_VouchRootWay() {
        const std::string& path = m_rootWay.path;
        if (path.size() < 2 || path[0] != '/' || !PlainNames(path, 1))
            return false;
        _cache_DropRootWay();
        std::vector<std::pair<int, std::string>> steps;
        for (size_t end = 0; end < path.size();) {
            const size_t next = std::min(path.find('/', end + 1), path.size());
            const int watch =
                ::inotify_add_watch(m_fd, end == 0 ? "/" : path.substr(0, end).c_str(), kWatchMask);
            if (watch < 0)
                break;
            ++m_watchesAdded;
            m_ancestors.try_emplace(watch);
            steps.emplace_back(watch, path.substr(end + 1, next - end - 1));
            end = next;
        }
        for (auto& [watch, entry] : steps) {
            m_ancestors[watch].leadsTo[entry].insert(path);
            m_rootWay.watches.push_back(watch);
        }
        // The root itself not followed: a link put in its place has an identity of its own.
        struct stat now {};
        const bool whole = steps.size() == static_cast<size_t>(std::count(path.begin(), path.end(), '/'));
        if (!whole || ::lstat(path.c_str(), &now) != 0 || !S_ISDIR(now.st_mode) ||
            now.st_dev != m_rootWay.device || now.st_ino != m_rootWay.inode) {
            _cache_DropRootWay();
            return false;
        }
        m_rootWay.vouched = true;
        return true;
    }

    // The root's way is no longer watched for it.
    void _cache_DropRootWay() {
        m_rootWay.vouched = false;
        std::vector<int> watches;
        watches.swap(m_rootWay.watches);
        for (int watch : watches) {
            auto ancestor = m_ancestors.find(watch);
            if (ancestor == m_ancestors.end())
                continue;
            for (auto entry = ancestor->second.leadsTo.begin(); entry != ancestor->second.leadsTo.end();) {
                entry->second.erase(m_rootWay.path);
                entry = entry->second.empty() ? ancestor->second.leadsTo.erase(entry) : std::next(entry);
            }
            if (ancestor->second.leadsTo.empty()) {
                m_ancestors.erase(ancestor);
                _cache_Unwatch(watch);
            }
        }
    }

    // Removes a watch that neither a remembered folder nor the path of a vouched one needs.
    void _cache_Unwatch(int watch) {
        if (!m_byWatch.count(watch) && !m_ancestors.count(watch))
            ::inotify_rm_watch(m_fd, watch);
    }

    // `watchGone`: the host has dropped the folder's watch itself (the folder was removed).
    void _cache_Forget(CPathMap<CFolderNames>::iterator folder, bool watchGone = false) {
        _cache_HandDownWay(folder->second);
        m_byWatch.erase(folder->second.watch);
        if (!watchGone)
            _cache_Unwatch(folder->second.watch);
        m_folders.erase(folder);
    }

    // The vouched folders that an entry of an ancestor (all of its entries with `entry` null) leads to
    // are no longer vouched for.
    void _cache_Withdraw(CAncestor& ancestor, const std::string* entry) {
        auto withdraw = [this](const std::unordered_set<std::string>& folders) {
            for (const std::string& path : folders) {
                auto folder = m_folders.find(path);
                if (folder != m_folders.end())
                    _cache_Unvouch(folder->second);
                if (path == m_rootWay.path)
                    m_rootWay.vouched = false;
            }
        };
        if (!entry) {
            for (auto& [name, folders] : ancestor.leadsTo)
                withdraw(folders);
            ancestor.leadsTo.clear();
            return;
        }
        auto found = ancestor.leadsTo.find(*entry);
        if (found == ancestor.leadsTo.end())
            return;
        withdraw(found->second);
        ancestor.leadsTo.erase(found);
    }

    // Applies one event to the paths of the vouched folders.
    void _cache_ApplyToAncestors(const inotify_event& event) {
        auto found = m_ancestors.find(event.wd);
        if (found == m_ancestors.end())
            return;
        if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
            _cache_Withdraw(found->second, nullptr);
            if (event.mask & IN_IGNORED) {
                m_ancestors.erase(found); // the watch is gone
                return;
            }
        } else if (event.len != 0) {
            m_entry.assign(event.name, ::strnlen(event.name, event.len));
            _cache_Withdraw(found->second, &m_entry);
        }
        // A folder that no longer lies on the path of a vouched one is not watched for it.
        if (found->second.leadsTo.empty()) {
            const int watch = found->first;
            m_ancestors.erase(found);
            _cache_Unwatch(watch);
        }
    }

    // Watches each folder on the path from the machine root (the first `rootSize` bytes) down to
    // the remembered folder, top down, then checks that the path still leads to that folder: from
    // then on any change of an entry on the way arrives as an event of a watch that was in place
    // before it. The way down to the deepest folder above it that is vouched for from the same root
    // is that folder's own: watched already, and unchanged since, or it would not be vouched for
    // any more. A link on the way (refused by the watch), or a path outside the machine root, is
    // not vouched for, and the watches this attempt added go again. True when it is vouched for.
    bool _cache_Vouch(CFolder& folder, size_t rootSize) {
        const std::string& path = folder.first;
        // A relative path would follow the current folder, of which no event tells.
        if (rootSize == 0 || rootSize >= path.size() || path[0] != '/' || path[rootSize] != '/')
            return false;
        std::vector<std::pair<int, std::string>> steps; // watch of a folder, its entry on the way
        size_t from = rootSize;
        const int fromWatch = _cache_VouchedWayAbove(path, rootSize, steps, from);
        const size_t reused = steps.size();
        const auto fail = [&] {
            for (size_t i = reused; i < steps.size(); ++i) {
                const int watch = steps[i].first;
                auto ancestor = m_ancestors.find(watch);
                if (ancestor != m_ancestors.end() && ancestor->second.leadsTo.empty()) {
                    m_ancestors.erase(ancestor);
                    _cache_Unwatch(watch);
                }
            }
            return false;
        };
        for (size_t end = from; end < path.size();) {
            const size_t next = std::min(path.find('/', end + 1), path.size());
            if (next == end + 1)
                return fail();
            // The folder where the vouched way above ends is watched already: the host would answer
            // its watch again for the same folder.
            const bool own = end == from && fromWatch >= 0;
            const int watch =
                own ? fromWatch : ::inotify_add_watch(m_fd, path.substr(0, end).c_str(), kWatchMask);
            if (watch < 0)
                return fail();
            m_watchesAdded += own ? 0 : 1;
            m_ancestors.try_emplace(watch);
            steps.emplace_back(watch, path.substr(end + 1, next - end - 1));
            end = next;
        }
        // The folder itself not followed: a link put in its place, to the same folder moved away,
        // has an identity of its own.
        struct stat now {};
        if (::lstat(path.c_str(), &now) != 0 || now.st_dev != folder.second.device ||
            now.st_ino != folder.second.inode)
            return fail();
        _cache_MarkVouched(folder, std::move(steps), rootSize);
        return true;
    }

    // The folder is vouched for through the watched way in `steps`: a change of an entry on it
    // withdraws that. Below a vouched folder `above` whose way is all of `steps` but the last, only
    // that last step is watched for it: a change on the rest withdraws `above`, and it with that.
    void _cache_MarkVouched(CFolder& folder, std::vector<std::pair<int, std::string>> steps, size_t rootSize,
                            CFolderNames* above = nullptr) {
        const std::string& path = folder.first;
        if (above && !steps.empty()) {
            m_ancestors[steps.back().first].leadsTo[steps.back().second].insert(path);
            above->below.insert(path);
        } else {
            for (auto& [watch, entry] : steps)
                m_ancestors[watch].leadsTo[entry].insert(path);
        }
        for (size_t cut = path.rfind('/'); cut != std::string::npos && cut >= rootSize;
             cut = cut == 0 ? std::string::npos : path.rfind('/', cut - 1)) {
            const std::string_view way = std::string_view(path).substr(0, cut);
            if (const auto hint = m_wayHints.find(way); hint != m_wayHints.end())
                hint->second = path;
            else
                m_wayHints.emplace(way, path);
        }
        folder.second.vouched = true;
        folder.second.vouchedFrom = rootSize;
        folder.second.steps = std::move(steps);
    }

    // The folder is no longer vouched for, nor are the folders vouched for through it.
    void _cache_Unvouch(CFolderNames& folder) {
        folder.vouched = false;
        std::unordered_set<std::string> below;
        below.swap(folder.below);
        for (const std::string& path : below) {
            const auto found = m_folders.find(path);
            if (found != m_folders.end() && found->second.vouched)
                _cache_Unvouch(found->second);
        }
    }

    // A vouched folder forgotten (its names no longer remembered) still lies on the way of the
    // folders vouched for through it: each of them is watched for the whole of its way from now on.
    void _cache_HandDownWay(CFolderNames& folder) {
        std::unordered_set<std::string> below;
        below.swap(folder.below);
        for (const std::string& path : below) {
            const auto found = m_folders.find(path);
            if (found == m_folders.end() || !found->second.vouched)
                continue;
            const auto& steps = found->second.steps;
            for (size_t i = 0; i + 1 < steps.size(); ++i)
                m_ancestors[steps[i].first].leadsTo[steps[i].second].insert(path);
        }
    }

    // Whether the way from the machine root down to the folder that holds `folder` is watched for a
    // vouched folder: vouching for `folder` then costs its own watch only.
    bool _cache_WayWatchedTo(const std::string& folder, size_t rootSize) {
        std::vector<std::pair<int, std::string>> steps;
        size_t from = 0;
        return _cache_VouchedWayAbove(folder, rootSize, steps, from) >= 0 && from == folder.rfind('/');
    }

    // The deepest folder above `path` that is vouched for from the machine root, and where its path
    // ends in `path`; null when there is none.
    std::pair<const CFolderNames*, size_t> _cache_DeepestVouched(const std::string& path, size_t rootSize) {
        for (size_t cut = path.rfind('/'); cut != std::string::npos && cut > rootSize;
             cut = path.rfind('/', cut - 1)) {
            const auto above = m_folders.find(std::string_view(path).substr(0, cut));
            if (above != m_folders.end() && above->second.vouched && above->second.vouchedFrom == rootSize)
                return {&above->second, cut};
        }
        return {nullptr, 0};
    }

    // The way from the machine root to the deepest folder above `path` whose own way is vouched for
    // from the same root, in `steps`, where that folder's path ends in `from`, and that folder's
    // watch; -1 (and nothing) when there is none. Such a folder is a vouched one, or one on the
    // watched way of a vouched one: a folder's way and its watch are as good as the folder vouched
    // for through them, which no change on that way has withdrawn.
    int _cache_VouchedWayAbove(const std::string& path, size_t rootSize,
                               std::vector<std::pair<int, std::string>>& steps, size_t& from) {
        for (size_t cut = path.rfind('/'); cut != std::string::npos && cut >= rootSize;
             cut = cut == 0 ? std::string::npos : path.rfind('/', cut - 1)) {
            const std::string above = path.substr(0, cut);
            const auto vouched = m_folders.find(above);
            if (cut > rootSize && vouched != m_folders.end() && vouched->second.vouched &&
                vouched->second.vouchedFrom == rootSize) {
                steps = vouched->second.steps;
                from = cut;
                return vouched->second.watch;
            }
            const int watch = _cache_WayThrough(above, rootSize, steps);
            if (watch >= 0) {
                from = cut;
                return watch;
            }
        }
        return -1;
    }

    // The watch of `folder` (a path of `rootSize` and more) on the way of a vouched folder that the
    // hints name, with the steps of that way above it; -1 when no vouched folder's way passes it.
    int _cache_WayThrough(const std::string& folder, size_t rootSize,
                          std::vector<std::pair<int, std::string>>& steps) {
        const auto hint = m_wayHints.find(folder);
        if (hint == m_wayHints.end())
            return -1;
        const auto below = m_folders.find(hint->second);
        const size_t depth = static_cast<size_t>(std::count(folder.begin() + rootSize, folder.end(), '/'));
        if (below == m_folders.end() || !below->second.vouched || below->second.vouchedFrom != rootSize ||
            below->first.size() <= folder.size() || below->first.compare(0, folder.size(), folder) != 0 ||
            below->first[folder.size()] != '/' || below->second.steps.size() <= depth) {
            m_wayHints.erase(hint);
            return -1;
        }
        steps.assign(below->second.steps.begin(), below->second.steps.begin() + depth);
        return below->second.steps[depth].first;
    }

    void _cache_Forget(CFolder& folder, bool watchGone = false) {
        _cache_Forget(m_folders.find(folder.first), watchGone);
    }

    // The notifications, once per lookup scope of this thread (every time outside one). Each call
    // that looks up a name reads them, even when the last call just found none: a change made by
    // another process between two calls (a name replaced by a link, a file put in a folder the run
    // made) must be seen before the second call acts on the name, and the read that finds the queue
    // empty is what shows that nothing changed. No cheaper question tells an empty queue (a poll
    // or the count of queued bytes is a call as well); a read that left room for the largest event
    // has emptied the queue, so no call reads twice.
    void _cache_Refresh() {
        if (t_scopeDepth > 0) {
            if (t_scopeRead)
                return;
            t_scopeRead = true;
        }
        _cache_ApplyEvents();
    }

    void _cache_ApplyEvents() {
        alignas(inotify_event) char buffer[64 * 1024];
        // A read that left room for the largest event emptied the queue: no second read is needed.
        constexpr ssize_t kDrained = sizeof buffer - (sizeof(inotify_event) + NAME_MAX + 1);
        for (bool drained = false; !drained;) {
            const ssize_t size = ::read(m_fd, buffer, sizeof buffer);
            if (size <= 0)
                return;
            drained = size <= kDrained;
            for (ssize_t offset = 0; offset < size;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->mask & IN_Q_OVERFLOW) {
                    _cache_ForgetAll();
                    continue;
                }
                _cache_ApplyToAncestors(*event);
                auto watched = m_byWatch.find(event->wd);
                if (watched == m_byWatch.end())
                    continue;
                CFolder& folder = *watched->second;
                if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
                    // A removed folder's watch goes with it (IN_IGNORED follows); a moved one's stays.
                    _cache_Forget(folder, (event->mask & IN_MOVE_SELF) == 0);
                    continue;
                }
                if (event->len == 0)
                    continue;
                auto& names = folder.second.names;
                const std::string_view own(event->name, ::strnlen(event->name, event->len));
                _cache_FoldHostName(own);
                if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
                    auto [entry, added] = names.try_emplace(m_folded, own);
                    if (!added && entry->second != own)
                        _cache_Forget(folder); // two names that differ only in case: not remembered
                } else if (event->mask & (IN_DELETE | IN_MOVED_FROM)) {
                    auto entry = names.find(m_folded);
                    if (entry != names.end() && entry->second == own)
                        names.erase(entry);
                    else if (entry != names.end())
                        _cache_Forget(folder); // two names that differ only in case: read it again
                }
            }
        }
    }

    // Watches first, then reads the folder, so that no change between the two is missed. With `each`,
    // the read also hands every name to it, to its end (or until `each` answers false, which leaves
    // the folder not remembered), and `read` tells whether it completed.
    CPathMap<CFolderNames>::iterator
    _cache_Remember(const std::string& folder, const struct stat& status,
                    const std::function<bool(std::string_view)>* each = nullptr,
                    std::optional<bool>* read = nullptr) {
        if (m_folders.size() >= kMaxFolders)
            _cache_ForgetAll();
        const int watch = ::inotify_add_watch(m_fd, folder.empty() ? "/" : folder.c_str(), kWatchMask);
        if (watch < 0)
            return m_folders.end();
        ++m_watchesAdded;
        if (m_byWatch.count(watch)) {
            // The same folder under another path: one watch serves one path only.
            return m_folders.end();
        }
        CFolderNames names;
        names.device = status.st_dev;
        names.inode = status.st_ino;
        names.watch = watch;
        bool caseTwins = false;
        bool stopped = false;
        const bool complete = ForEachFolderEntry(folder, [&](std::string_view own) {
            if (each && !(*each)(own)) {
                stopped = true;
                return false;
            }
            if (own == "." || own == ".." || caseTwins)
                return true;
            _cache_FoldHostName(own);
            // Two names that differ only in case: such a folder is read at each lookup.
            caseTwins = !names.names.emplace(m_folded, own).second;
            return !caseTwins || each;
        });
        if (read)
            *read = complete;
        if (!complete || caseTwins || stopped) {
            const int error = errno; // the read's, for the caller
            _cache_Unwatch(watch);
            errno = error;
            return m_folders.end();
        }
        auto remembered = m_folders.emplace(folder, std::move(names)).first;
        m_byWatch[watch] = &*remembered;
        return remembered;
    }

    // The folded form of a host name, in m_folded.
    void _cache_FoldHostName(std::string_view own) {
        m_utf16.clear();
        jxtext::AppendUtf8ToUtf16(m_utf16, own);
        jxtext::FoldInto(m_folded, m_utf16);
    }

    std::mutex m_lock;
    int m_fd = -1;
    std::u16string m_utf16; // buffers of the lookups and events, reused under the lock
    std::u16string m_folded;
    std::string m_entry;
    CPathMap<CFolderNames> m_folders;
    std::unordered_map<int, CFolder*> m_byWatch; // elements of m_folders keep their place
    std::unordered_map<int, CAncestor> m_ancestors;
    // For a folder on the way of vouched folders, one of them whose way passed it: a hint only, taken
    // when that folder is still vouched for from the same root (see _cache_WayThrough).
    CPathMap<std::string> m_wayHints;
    CRootWay m_rootWay;
    unsigned long m_watchesAdded = 0;
};

CFolderNameCache& Cache() {
    static CFolderNameCache* cache = [] {
        ::pthread_atfork(nullptr, nullptr, [] { g_forked.store(true, std::memory_order_relaxed); });
        return new CFolderNameCache(); // lives as long as the process
    }();
    return *cache;
}

} // namespace

std::optional<std::string> FindNameIgnoringCase(const std::string& folder, const struct stat& folderStatus,
                                                std::u16string_view name, size_t rootSize) {
    return Cache().Find(folder, folderStatus, name, rootSize);
}

bool FindNameInVouchedFolder(const std::string& folder, std::string_view name,
                             std::optional<std::string>& own) {
    return Cache().FindVouched(folder, name, own);
}

bool ForEachFolderEntryRemembering(const std::string& folder, size_t rootSize,
                                   const std::function<bool(std::string_view)>& each,
                                   const struct stat* folderStatus) {
    if (const std::optional<bool> read = Cache().ListRemembering(folder, rootSize, each, folderStatus))
        return *read;
    return ForEachFolderEntry(folder, each);
}

bool IsVouchedFolder(const std::string& folder, size_t rootSize) {
    return Cache().IsVouched(folder, rootSize);
}

bool VouchFolderBelowVouched(const std::string& folder, size_t rootSize, bool readNew) {
    return Cache().VouchBelowVouched(folder, rootSize, readNew);
}

bool IsMissingBelowVouchedFolder(const std::string& path, size_t rootSize) {
    return Cache().IsMissingBelowVouched(path, rootSize);
}

bool PlainNames(std::string_view path, size_t from) {
    for (size_t start = from; start <= path.size();) {
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string_view name = path.substr(start, end - start);
        if (name.empty() || name == "." || name == "..")
            return false;
        start = end + 1;
    }
    return true;
}

bool IsRootWayVouched(const std::string& root, dev_t device, ino_t inode) {
    return Cache().IsRootWayVouched(root, device, inode);
}

unsigned long FolderWatchesAdded() {
    return Cache().WatchesAdded();
}

CNameLookupScope::CNameLookupScope() {
    if (t_scopeDepth++ == 0)
        t_scopeRead = false;
}

CNameLookupScope::~CNameLookupScope() {
    --t_scopeDepth;
}

} // namespace jxplat
