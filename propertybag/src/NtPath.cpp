// NT-to-DOS path conversion.
#include "jxpropertybag/NtPath.h"
#include "jxplat/text.h"
#include "jxpropertybag/CCacheMap.h"
#include "jxpropertybag/CFastTree.h"
#include "jxpropertybag/DriverConnection.h"
#include "jxbase/handleholder.h"

namespace {

// Compares without regard to case. A text shorter than the prefix never matches, so substr is
// never asked for more characters than the text has.
bool _nt_StartsNoCase(std::u16string_view text, std::u16string_view prefix) {
    return text.size() >= prefix.size() && jxtext::EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// A redirector path "\;X:<logon id>\server\share\path": the drive part joined
// with the text from the first backslash after a ":" (the third backslash when
// no ":" comes first), so that server and share stay.
std::u16string _nt_ReduceRedirector(std::u16string_view rest) {
    size_t cut = std::u16string_view::npos;
    const size_t colon = rest.find(u':');
    if (colon != std::u16string_view::npos)
        cut = rest.find(u'\\', colon);
    // Worked example: for "X:0000abcd\srv\share\p" the colon is at 1 and the cut is the backslash
    // before "srv". Without a colon, or without a backslash after it, the cut falls back to the
    // third backslash counted from the start.
    if (colon == std::u16string_view::npos || cut == std::u16string_view::npos) {
        cut = 0;
        // The first round searches from index 0 and each later round from just past the previous
        // hit. After three rounds cut is the third backslash, or npos if the text has fewer than
        // three.
        for (int i = 0; i < 3 && cut != std::u16string_view::npos; ++i)
            cut = rest.find(u'\\', i == 0 ? 0 : cut + 1);
    }
    // Without a usable cut the text is returned unchanged, logon part included.
    if (cut == std::u16string_view::npos)
        return std::u16string(rest);
    // The drive part is two characters ("X:") when the second one is a colon, and otherwise only
    // the first character. For the example above the result is "X:\srv\share\p".
    const size_t drive = rest.size() > 1 && rest[1] == u':' ? 2 : 1;
    return std::u16string(rest.substr(0, drive)) + std::u16string(rest.substr(cut));
}

// Rewrites the NT prefixes that map to DOS form by text alone, with no driver query and no disk
// probe. Returns true when one of them matched; out is only written on a match.
bool _nt_PrefixRules(std::u16string_view path, std::u16string& out) {
    if (path.size() >= 9 && _nt_StartsNoCase(path, u"\\??\\UNC\\")) {
        out = u"\\" + std::u16string(path.substr(7));
        return true;
    }
    // "\device\mup\" has 12 characters, and substr(11) again keeps its trailing backslash:
    // "\device\mup\srv\x" becomes "\\srv\x".
    if (path.size() >= 13 && _nt_StartsNoCase(path, u"\\device\\mup\\")) {
        out = u"\\" + std::u16string(path.substr(11));
        const std::u16string_view redirector = u"\\\\;lanmanredirector\\;";
        // A MUP path that goes through the redirector still carries ";X:<logon id>" after the
        // redirector name. The redirector prefix is stripped here and the rest is reduced to
        // drive, server and share.
        if (out.size() > redirector.size() && _nt_StartsNoCase(out, redirector))
            out = _nt_ReduceRedirector(std::u16string_view(out).substr(redirector.size()));
        return true;
    }
    // The 25-character redirector prefix is cut at 24, so the result starts with "\\".
    if (path.size() >= 26 && _nt_StartsNoCase(path, u"\\device\\lanmanredirector\\")) {
        out = u"\\" + std::u16string(path.substr(24));
        return true;
    }
    if (path.size() >= 7 && path[5] == u':' &&
        (path.substr(0, 4) == u"\\??\\" || path.substr(0, 4) == u"\\\\?\\")) {
        out = std::u16string(path.substr(4));
        return true;
    }
    return false;
}

// Reports whether FindFirstFileW finds anything for candidate. The search handle is closed at
// once, since only the yes or no answer is used.
bool _nt_Exists(const std::u16string& candidate) {
    WIN32_FIND_DATAW found;
    CFindHandle search(FindFirstFileW(candidate.c_str(), &found));
    if (search == INVALID_HANDLE_VALUE)
        return false;
    search.Close();
    return true;
}

// The fallbacks; false when none knows the path and the output is the input itself.
bool _nt_Fallbacks(std::u16string_view path, const std::u16string& windows, std::u16string& out) {
    // out starts as the input. A path that matches no rule and is not an NT-style path therefore
    // comes back unchanged and non-empty, which counts as success below.
    out = path;
    if ((path.size() > 4 && path.substr(0, 4) == u"\\??\\") || path.substr(0, 4) == u"\\\\?\\")
        out = path.substr(4);
    else if (path.size() >= 10 && _nt_StartsNoCase(path, u"\\Windows\\"))
        out = windows + std::u16string(path.substr(9));
    else if (path.size() >= 13 && _nt_StartsNoCase(path, u"\\DosDevices\\"))
        out = path.substr(12);
    else if (path.size() >= 13 && _nt_StartsNoCase(path, u"\\SystemRoot\\"))
        out = windows + std::u16string(path.substr(12));
    else if (path.size() >= 10 && _nt_StartsNoCase(path, u"System32\\"))
        out = windows + std::u16string(path);
    else if (!path.empty() && path[0] == u'\\' && (path.size() == 1 || path[1] != u'\\'))
        out.clear(); // an NT path no prefix knows: the drives are probed below
    if (!out.empty())
        return true; // a prefix rule, or a path that is no NT path (kept as it is)
    // The input is restored so that, if no drive matches, the caller gets back the path as given
    // together with false.
    out = path;
    // Bit 0 of the mask stands for A:, bit 1 for B:, and so on. Drives are tried in letter order
    // and the first one where the candidate exists wins.
    const DWORD drives = GetLogicalDrives();
    for (int letter = 0; letter < 26; ++letter) {
        if ((drives & (1u << letter)) == 0)
            continue;
        const std::u16string drive = {static_cast<char16_t>(u'A' + letter), u':'};
        const UINT type = GetDriveTypeW(drive.c_str());
        // Only fixed and RAM drives are probed, so network and removable drives never receive a
        // FindFirstFileW call from here.
        if (type != DRIVE_FIXED && type != DRIVE_RAMDISK)
            continue;
        if (_nt_StartsNoCase(path, u"\\Device\\")) {
            // The search starts at 8, just past "\Device\", so it finds the backslash that ends
            // the device name. "\Device\HarddiskVolume3\x\y" is tried as "C:\x\y".
            const size_t slash = path.find(u'\\', 8);
            if (slash != std::u16string_view::npos &&
                _nt_Exists(drive + std::u16string(path.substr(slash)))) {
                out = drive + std::u16string(path.substr(slash));
                return true;
            }
        }
        // The whole path is also tried beneath the drive: "\x\y" becomes "C:\x\y". A "\Device\"
        // path whose shortened form was not found reaches this step as well.
        if (_nt_Exists(drive + std::u16string(path))) {
            out = drive + std::u16string(path);
            return true;
        }
    }
    return false;
}

} // namespace

// Returns true when the path was converted, or was empty. On false, dosPath holds the input
// unchanged. Order of attempts: prefix rules, the filter library's volume-name query (cached),
// then the text and drive-probe fallbacks.
bool ConvertNtPathToDosPath(const WCHAR* ntPath, std::u16string& dosPath) {
    dosPath.clear();
    DriverConnectionRegistry& registry = DriverConnectionRegistry::Instance();
    // The shared lock keeps the last disconnection from freeing the members while
    // they are used.
    CSharedMutexHold hold(registry.Mutex(), false);
    // A null ntPath is treated as an empty path.
    const std::u16string_view path = ntPath ? std::u16string_view(ntPath) : std::u16string_view();
    const DriverConnectionRegistry::CFilterLibrary* library = registry.FilterLibrary();
    // With no filter library loaded, a non-empty path is not converted at all, not even by the
    // prefix rules. An empty path goes on and ends at the return true below.
    if (!library && !path.empty()) {
        dosPath = path;
        return false;
    }
    // A library without the export leaves the volume names to the fallbacks.
    auto getDosName = library ? reinterpret_cast<PFN_FilterGetDosName>(library->getDosName) : nullptr;
    // The registry's members are read while the shared lock is held.
    const std::u16string windows = registry.WindowsDirectory();
    CCacheMap* volumes = registry.VolumeCache();
    if (path.empty())
        return true;
    if (_nt_PrefixRules(path, dosPath))
        return true;
    if (getDosName) {
        // The counter advances on every call that gets this far, and every tenth such call purges
        // the volume cache.
        if (++registry.PathCallCounter() % 10 == 0)
            volumes->Purge();
        // The volume is the text up to the third backslash: "\Device\HarddiskVolume3\x" gives
        // volume "\Device\HarddiskVolume3" and rest "\x". With fewer than three backslashes the
        // whole path is the volume and rest is empty.
        size_t third = 0;
        for (int i = 0; i < 3 && third != std::u16string_view::npos; ++i)
            third = path.find(u'\\', i == 0 ? 0 : third + 1);
        const std::u16string volume(path.substr(0, third));
        const std::u16string rest =
            third == std::u16string_view::npos ? u"" : std::u16string(path.substr(third));
        std::u16string dosName;
        // Only successful, non-empty answers are cached. A volume the library could not name is
        // asked about again on the next call.
        if (!volumes->Lookup(volume.c_str(), dosName)) {
            WCHAR buffer[256] = {};
            if (SUCCEEDED(getDosName(volume.c_str(), buffer, 256)) && buffer[0]) {
                dosName = buffer;
                volumes->Insert(volume.c_str(), dosName);
            }
        }
        // If the volume stayed unnamed, the path falls through to the text and drive-probe
        // fallbacks.
        if (!dosName.empty()) {
            dosPath = dosName + rest;
            return true;
        }
    }
    return _nt_Fallbacks(path, windows, dosPath);
}
