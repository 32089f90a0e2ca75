// Path texts, the existence test, the program's own path and writable string buffers.
#include <algorithm>

#include "jxbase/handleholder.h"
#include "jxbase/files.h"

std::u16string JoinFolderPath(const WCHAR* folder, std::u16string_view name) {
    // A null folder counts as empty. Trailing separators of the folder and leading ones of the
    // name are dropped, so one backslash joins them: "C:\a\" and "\b" give "C:\a\b".
    std::u16string_view left = folder ? std::u16string_view(folder) : std::u16string_view();
    while (!left.empty() && (left.back() == u'\\' || left.back() == u'/'))
        left.remove_suffix(1);
    while (!name.empty() && (name.front() == u'\\' || name.front() == u'/'))
        name.remove_prefix(1);
    std::u16string joined(left);
    joined.push_back(u'\\');
    joined.append(name);
    return joined;
}

std::u16string GetFileNameFromPath(const std::u16string& path) {
    // The text after the last separator, or the whole text when it has none.
    const WCHAR* name = PathFindFileNameW(path.c_str());
    if (!name)
        return std::u16string();
    return std::u16string(name);
}

bool FileExists(const std::u16string& path) {
    std::u16string unquoted(path);
    // Quotes anywhere are removed, so a quoted path is tested bare. FindFirstFileW also takes
    // wildcards, so a pattern that matches anything counts as existing.
    unquoted.erase(std::remove(unquoted.begin(), unquoted.end(), u'"'), unquoted.end());
    if (unquoted.empty())
        return false;
    WIN32_FIND_DATAW found{};
    CFindHandle handle(FindFirstFileW(unquoted.c_str(), &found));
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    handle.Close();
    return true;
}

std::u16string GetModuleFilePath(HMODULE module, size_t longest) {
    // A path that fills the buffer to its end may be cut: read it again into a larger buffer, up to
    // the longest path the system has.
    for (DWORD capacity = MAX_PATH;; capacity *= 2) {
        std::u16string path(capacity, u'\0');
        const DWORD length = GetModuleFileNameW(module, path.data(), capacity);
        if (length == 0)
            return std::u16string();
        if (length < capacity) {
            path.resize(length);
            // A path that fits but is longer than longest also gives empty text.
            return length <= longest ? path : std::u16string();
        }
        // The capacity doubles from MAX_PATH. Once it has reached kLongestPath, a filled buffer
        // gives up with empty text instead of growing.
        if (capacity >= kLongestPath)
            return std::u16string();
    }
}

std::u16string GetExecutablePath() {
    return GetModuleFilePath(nullptr);
}

WCHAR* GetStringBuffer(std::u16string& text, size_t length) {
    text.resize(length, u'\0');
    return text.data();
}

// A negative length keeps the text up to its first zero. Any other length sets the size exactly,
// padding with zeros.
void ReleaseStringBuffer(std::u16string& text, long long length) {
    if (length < 0) {
        const size_t zero = text.find(u'\0');
        if (zero != std::u16string::npos)
            text.resize(zero);
        return;
    }
    text.resize(static_cast<size_t>(length), u'\0');
}
