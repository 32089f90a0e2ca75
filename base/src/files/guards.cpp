// The checks of paths and ids from input (see guards.h).
#include "jxbase/guards.h"

#include <vector>

#include "jxplat/text.h"

namespace {

// The id IsGuidFormId accepts: two braces, 32 hex digits and four dashes, 2 + 32 + 4 = 38
// characters.
constexpr size_t kGuidLength = 38;

// Both slashes count, so "C:/a/b" splits the same way as "C:\a\b".
bool _guard_IsSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

bool _guard_IsLetter(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

bool _guard_IsHex(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// The non-empty parts between separators (repeated separators count as one).
std::vector<std::u16string_view> _guard_Parts(std::u16string_view path) {
    std::vector<std::u16string_view> parts;
    size_t at = 0;
    // Each pass skips a run of separators, then takes the text up to the next one. "\a\\b\" gives
    // "a" and "b", and a text of separators alone gives no parts.
    while (at < path.size()) {
        while (at < path.size() && _guard_IsSeparator(path[at]))
            ++at;
        size_t end = at;
        while (end < path.size() && !_guard_IsSeparator(path[end]))
            ++end;
        if (end > at)
            parts.push_back(path.substr(at, end - at));
        at = end;
    }
    return parts;
}

// An absolute path: its root ("C:" or "\\server\share", as written) and the single segments below
// it. False for a relative path, a "\\?\" or "\\.\" path and a part that is not a single segment.
bool _guard_Split(std::u16string_view path, std::u16string_view& root,
                  std::vector<std::u16string_view>& parts) {
    // The drive form needs a separator after the colon, so "C:" alone and the drive-relative "C:a"
    // fall to the final else. The root is the two characters without the separator: "C:\x\y" gives
    // root "C:" and parts "x", "y".
    if (path.size() >= 3 && _guard_IsLetter(path[0]) && path[1] == u':' && _guard_IsSeparator(path[2])) {
        root = path.substr(0, 2);
        parts = _guard_Parts(path.substr(3));
    } else if (path.size() >= 2 && _guard_IsSeparator(path[0]) && _guard_IsSeparator(path[1])) {
        // The server and the share make the root; "?" and "." would name a raw path or a device and
        // fail the segment test below.
        parts = _guard_Parts(path.substr(2));
        // Without both a server part and a share part there is no root: "\\srv" and "\\srv\" are
        // refused.
        if (parts.size() < 2)
            return false;
        // The parts are views into path, so the root runs from its start to the end of the share
        // part, separators as written: "\\srv\share\a" gives root "\\srv\share".
        root = path.substr(0, static_cast<size_t>(parts[1].data() + parts[1].size() - path.data()));
    } else {
        return false;
    }
    // Server and share are tested too. A ".." anywhere refuses the whole path, so no caller ever
    // sees a step upward.
    for (std::u16string_view part : parts)
        if (!IsSinglePathSegment(part))
            return false;
    // For a share root the server and share already make up the root, so they are dropped. Parts
    // then hold only the folders below the root, as they do for a drive.
    if (_guard_IsSeparator(root[0]))
        parts.erase(parts.begin(), parts.begin() + 2);
    return true;
}

// Roots are compared part by part without case, so "c:" matches "C:" and "//SRV/share" matches
// "\\srv\SHARE".
bool _guard_SameRoot(std::u16string_view a, std::u16string_view b) {
    const std::vector<std::u16string_view> left = _guard_Parts(a), right = _guard_Parts(b);
    if (left.size() != right.size())
        return false;
    for (size_t i = 0; i < left.size(); ++i)
        if (!jxtext::EqualsNoCase(left[i], right[i]))
            return false;
    return true;
}

} // namespace

bool IsGuidFormId(std::u16string_view id) {
    if (id.size() != kGuidLength || id.front() != u'{' || id.back() != u'}')
        return false;
    // Positions 1 to 36 lie between the braces: 9, 14, 19 and 24 must be dashes, and every other
    // position a hex digit of either case.
    for (size_t i = 1; i + 1 < id.size(); ++i) {
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash ? id[i] != u'-' : !_guard_IsHex(id[i]))
            return false;
    }
    return true;
}

bool IsSinglePathSegment(std::u16string_view name, bool allowWildcards) {
    // An empty name and a name ending in a dot or a space are refused.
    if (name.empty() || name.back() == u'.' || name.back() == u' ')
        return false; // "." and ".." end in a dot
    for (char16_t c : name) {
        // Control characters, both separators, the colon, the angle brackets, the quote and the
        // bar are refused. The colon also keeps out drive letters and stream names.
        if (c < 0x20 || std::u16string_view(u"\\/:<>\"|").find(c) != std::u16string_view::npos)
            return false;
        if (!allowWildcards && (c == u'*' || c == u'?'))
            return false;
    }
    return true;
}

bool IsPlainFileName(std::u16string_view name) {
    if (!IsSinglePathSegment(name))
        return false;
    // Only the text before the first dot is compared, upper-cased and with trailing spaces
    // dropped. "nul.txt" and "Com1 .log" become "NUL" and "COM1", and both are refused.
    std::u16string base = jxtext::ToUpper(name.substr(0, name.find(u'.')));
    while (!base.empty() && base.back() == u' ')
        base.pop_back();
    for (const char16_t* device : {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"})
        if (base == device)
            return false;
    // COM or LPT followed by a single digit from 1 to 9 is refused. "COM0", "COM10" and "LPTX"
    // pass.
    return !(base.size() == 4 && (base.compare(0, 3, u"COM") == 0 || base.compare(0, 3, u"LPT") == 0) &&
             base[3] >= u'1' && base[3] <= u'9');
}

bool IsPathInsideFolder(std::u16string_view relativePath, bool lastIsPattern) {
    // A leading separator would root the path at the drive. "C:x" passes this test but fails the
    // segment test on its colon.
    if (relativePath.empty() || _guard_IsSeparator(relativePath.front()))
        return false;
    const std::vector<std::u16string_view> parts = _guard_Parts(relativePath);
    // Only the last part may hold * or ?, and only when lastIsPattern is set. "a\*.log" passes as
    // a pattern, while "*\b.log" never does.
    for (size_t i = 0; i < parts.size(); ++i)
        if (!IsSinglePathSegment(parts[i], lastIsPattern && i + 1 == parts.size()))
            return false;
    return !parts.empty();
}

bool IsResolvedFolder(std::u16string_view folder) {
    std::u16string_view root;
    std::vector<std::u16string_view> parts;
    // At least one folder must lie below the root, so "C:\" and "\\srv\share" are not resolved
    // folders. IsDriveOrShareRoot accepts exactly those.
    return _guard_Split(folder, root, parts) && !parts.empty();
}

bool IsExpandedFolder(std::u16string_view folder) {
    return IsResolvedFolder(folder) && folder.find(u'[') == std::u16string_view::npos;
}

bool IsLocalFolder(std::u16string_view folder) {
    // A colon at index 1 picks the drive form, since a share root starts with two separators. Only
    // a folder on a fixed drive counts as local.
    if (!IsResolvedFolder(folder) || folder[1] != u':')
        return false;
    const std::u16string root{folder[0], u':', u'\\'};
    return GetDriveTypeW(root.c_str()) == DRIVE_FIXED;
}

bool IsFolderBelow(std::u16string_view folder, std::u16string_view base) {
    std::u16string_view folderRoot, baseRoot;
    std::vector<std::u16string_view> folderParts, baseParts;
    // The folder must have more parts than the base, so a folder equal to its base is refused.
    // With base "C:\a", "c:\A\b" passes and "C:\ab" fails.
    if (!_guard_Split(folder, folderRoot, folderParts) || !_guard_Split(base, baseRoot, baseParts) ||
        folderParts.size() <= baseParts.size() || !_guard_SameRoot(folderRoot, baseRoot))
        return false;
    for (size_t i = 0; i < baseParts.size(); ++i)
        if (!jxtext::EqualsNoCase(folderParts[i], baseParts[i]))
            return false;
    return true;
}

bool IsFolderBelowWithoutLinks(std::u16string_view folder, std::u16string_view base,
                               DWORD* folderAttributes) {
    if (!IsFolderBelow(folder, base))
        return false;
    std::u16string_view folderRoot, baseRoot;
    std::vector<std::u16string_view> folderParts, baseParts;
    // Both splits succeed here, since IsFolderBelow has already split the same texts.
    _guard_Split(folder, folderRoot, folderParts);
    _guard_Split(base, baseRoot, baseParts);
    std::u16string path(folderRoot);
    for (size_t i = 0; i < folderParts.size(); ++i) {
        path += u'\\';
        path += folderParts[i];
        // The base and the folders above it are not asked about. With base "C:\a" and folder
        // "C:\a\b\c", only "C:\a\b" and "C:\a\b\c" are tested, in that order.
        if (i < baseParts.size())
            continue;
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (folderAttributes)
            *folderAttributes = attributes; // the last one asked about is the folder's own
        // A folder that cannot be read, such as one not created yet, does not count as a link.
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            return false;
    }
    return true;
}

namespace {

bool _guard_IsLink(const std::u16string& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

} // namespace

bool IsFolderBelowAllowedBase(std::u16string_view folder, const std::vector<std::u16string>& bases,
                              std::u16string* reason) {
    // Stores the reason when the caller asked for one and always yields false, so each refusal is
    // a single return.
    const auto refuse = [reason](const char16_t* why) {
        if (reason)
            *reason = why;
        return false;
    };
    std::u16string_view folderRoot;
    std::vector<std::u16string_view> folderParts;
    if (!_guard_Split(folder, folderRoot, folderParts) || folderParts.empty())
        return refuse(u"not an absolute, resolved folder below a root");
    bool linked = false;
    for (const std::u16string& base : bases) {
        std::u16string_view baseRoot;
        std::vector<std::u16string_view> baseParts;
        // A base that is not a resolved folder, is deeper than the folder or has another root is
        // skipped rather than refused. Unlike IsFolderBelow, the folder may equal its base.
        if (!_guard_Split(base, baseRoot, baseParts) || baseParts.empty() ||
            folderParts.size() < baseParts.size() || !_guard_SameRoot(folderRoot, baseRoot))
            continue;
        bool inside = true;
        for (size_t i = 0; inside && i < baseParts.size(); ++i)
            inside = jxtext::EqualsNoCase(folderParts[i], baseParts[i]);
        if (!inside)
            continue;
        // Every folder from the root down to the folder, as the folder's text names them: a link
        // above the base (a shared folder such as "Setups\CommonUpdate" planted as a junction before
        // the product was installed) leads out of the owned tree as surely as one below it.
        std::u16string path(folderRoot);
        bool link = false;
        for (size_t i = 0; !link && i < folderParts.size(); ++i) {
            path += u'\\';
            path += folderParts[i];
            link = _guard_IsLink(path);
        }
        // The first base that holds the folder with no link on the way accepts it. A link under
        // one base leaves the later bases to be tried and only decides which reason is given.
        if (!link)
            return true;
        linked = true;
    }
    return refuse(linked ? u"a link or junction lies on the way from the owned folder"
                         : u"not in a folder that this product's setup owns");
}

bool IsDriveOrShareRoot(std::u16string_view folder) {
    std::u16string_view root;
    std::vector<std::u16string_view> parts;
    // Accepts a drive or a share with nothing below it: "D:\" or "\\srv\share\", but not "D:\x".
    return _guard_Split(folder, root, parts) && parts.empty();
}
