// Drawing and taking the names of temporary copies (see CPreparedName.h).
#include "CPreparedName.h"

#include <mutex>
#include <random>

#include <windows.h>

namespace {

// The alphabet has 64 characters, so masking with 0x3F picks each one with equal weight.
const char16_t kNameAlphabet[] = u"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_~";

} // namespace

std::u16string CPreparedName::Random() {
    static std::mutex guard;
    static std::random_device device;
    // The shared random device is used by only one caller at a time.
    std::lock_guard<std::mutex> lock(guard);
    std::u16string name = u"jx";
    for (int i = 0; i < 8; ++i)
        name += kNameAlphabet[device() & 0x3F];
    return name + u".dll.tmp";
}

bool CPreparedName::Reserve(const std::u16string& folder, std::u16string& path, const Draw& draw) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        path = folder + draw();
        // CREATE_NEW fails on a name that already exists, so a taken name is never opened.
        HANDLE file =
            CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            return true;
        }
        // Any error other than a taken name ends the search at once, and GetLastError still holds
        // that error for the caller.
        if (::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
    }
    return false;
}
