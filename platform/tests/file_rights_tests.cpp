// Who may change the machine's files: the Program Files folders and the Windows folder only an
// elevated administrator; any other folder anyone; reading everyone.
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include <windows.h>

#include "jxplat/machine.h"
#include "jxtest/machine_root.h"

namespace {

struct CUser {
    const char* name;
    bool administrator;
    bool elevated;
};

struct CPlace {
    const char* name;
    std::u16string folder; // as the caller writes it
    bool isProtected;
};

struct COperation {
    const char* name;
    // Does the change in `folder`; whether the call said it succeeded.
    std::function<bool(const std::u16string& folder)> run;
    // Whether the change is to be seen afterwards.
    std::function<bool(const std::u16string& folder)> done;
};

bool Opened(HANDLE handle) {
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(handle);
    return true;
}

std::string HostOf(const std::u16string& windowsPath) {
    return jxplat::WindowsToHostPath(windowsPath);
}

bool Hidden(const std::u16string& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN);
}

const std::vector<COperation>& Operations() {
    using jxtest::MachinePathExists;
    static const std::vector<COperation> operations = {
        {"create a file",
         [](const std::u16string& f) {
             return Opened(CreateFileW((f + u"\\new.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
         },
         [](const std::u16string& f) { return MachinePathExists(f + u"\\new.txt"); }},
        {"truncate a file",
         [](const std::u16string& f) {
             return Opened(CreateFileW((f + u"\\keep.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                                       TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
         },
         [](const std::u16string& f) { return std::filesystem::file_size(HostOf(f + u"\\keep.txt")) == 0; }},
        {"delete a file",
         [](const std::u16string& f) { return DeleteFileW((f + u"\\gone.txt").c_str()) != 0; },
         [](const std::u16string& f) { return !MachinePathExists(f + u"\\gone.txt"); }},
        {"make a folder",
         [](const std::u16string& f) { return CreateDirectoryW((f + u"\\made").c_str(), nullptr) != 0; },
         [](const std::u16string& f) { return MachinePathExists(f + u"\\made"); }},
        {"remove a folder",
         [](const std::u16string& f) { return RemoveDirectoryW((f + u"\\empty").c_str()) != 0; },
         [](const std::u16string& f) { return !MachinePathExists(f + u"\\empty"); }},
        {"move a file out",
         [](const std::u16string& f) {
             return MoveFileExW((f + u"\\out.txt").c_str(), u"C:\\scratch\\out.txt", 0) != 0;
         },
         [](const std::u16string&) { return MachinePathExists(u"C:\\scratch\\out.txt"); }},
        {"move a file in",
         [](const std::u16string& f) {
             return MoveFileExW(u"C:\\scratch\\in.txt", (f + u"\\in.txt").c_str(), 0) != 0;
         },
         [](const std::u16string& f) { return MachinePathExists(f + u"\\in.txt"); }},
        {"copy a file in",
         [](const std::u16string& f) {
             return CopyFileW(u"C:\\scratch\\copy.txt", (f + u"\\copy.txt").c_str(), TRUE) != 0;
         },
         [](const std::u16string& f) { return MachinePathExists(f + u"\\copy.txt"); }},
        {"hide a file",
         [](const std::u16string& f) {
             return SetFileAttributesW((f + u"\\hide.txt").c_str(), FILE_ATTRIBUTE_HIDDEN) != 0;
         },
         [](const std::u16string& f) { return Hidden(f + u"\\hide.txt"); }},
    };
    return operations;
}

// Every place has the same files and folders before each change.
void Furnish(const std::u16string& folder) {
    for (const char16_t* name : {u"\\keep.txt", u"\\hide.txt", u"\\gone.txt", u"\\out.txt"})
        jxtest::WriteMachineFile(folder + name, "content");
    std::filesystem::create_directories(HostOf(folder + u"\\empty"));
    for (const char16_t* name : {u"C:\\scratch\\in.txt", u"C:\\scratch\\copy.txt"})
        jxtest::WriteMachineFile(name, "content");
}

TEST(FileRights, OnlyAnElevatedAdministratorChangesTheProgramAndWindowsFolders) {
    const std::vector<CUser> users = {
        {"an elevated administrator", true, true},
        {"an administrator not elevated", true, false},
        {"a standard user", false, false},
    };
    const std::vector<CPlace> places = {
        {"Program Files", u"C:\\Program Files\\Jx", true},
        {"Program Files (x86) in other case", u"C:\\PROGRAM FILES (X86)\\Jx", true},
        {"the Fonts folder", u"C:\\Windows\\Fonts", true},
        {"the Windows folder through a link on the way", u"C:\\work\\windows-temp", true},
        {"a folder of its own", u"C:\\work", false},
        {"a folder whose name starts as Program Files", u"C:\\Program Files Extra", false},
        {"a Windows folder on another drive than the system's", u"D:\\Windows\\Fonts", false},
    };
    for (const CUser& user : users) {
        for (const CPlace& place : places) {
            SCOPED_TRACE(std::string(user.name) + " / " + place.name);
            jxtest::TempMachineRoot root;
            std::filesystem::create_directories(HostOf(u"C:\\Windows\\Temp"));
            std::filesystem::create_directories(HostOf(u"C:\\work"));
            std::filesystem::create_directory_symlink(HostOf(u"C:\\Windows\\Temp"),
                                                      HostOf(u"C:\\work\\windows-temp"));
            Furnish(place.folder);
            jxplat::MachineDescription machine;
            machine.user.administrator = user.administrator;
            machine.user.elevated = user.elevated;
            root.Describe(machine);

            const bool allowed = !place.isProtected || (user.administrator && user.elevated);
            for (const COperation& operation : Operations()) {
                SCOPED_TRACE(operation.name);
                SetLastError(ERROR_SUCCESS);
                const bool succeeded = operation.run(place.folder);
                const DWORD error = GetLastError();
                EXPECT_EQ(allowed, succeeded);
                if (!allowed)
                    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), error);
                EXPECT_EQ(allowed, operation.done(place.folder));
            }
            // Reading stays open to everyone.
            EXPECT_TRUE(Opened(CreateFileW((place.folder + u"\\keep.txt").c_str(), GENERIC_READ,
                                           FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)));
        }
    }
}

// A file link of the user's own folder that leads into the Windows folder: what is written through
// it lands in the Windows folder and is refused; the link itself is the user's to delete.
TEST(FileRights, ALinkIntoTheWindowsFolderIsJudgedByWhereAChangeLands) {
    jxtest::TempMachineRoot root;
    jxtest::WriteMachineFile(u"C:\\Windows\\Fonts\\face.ttf", "font");
    std::filesystem::create_directories(HostOf(u"C:\\work"));
    std::filesystem::create_symlink(HostOf(u"C:\\Windows\\Fonts\\face.ttf"), HostOf(u"C:\\work\\face.ttf"));
    jxplat::MachineDescription machine;
    machine.user.administrator = false;
    machine.user.elevated = false;
    root.Describe(machine);

    EXPECT_FALSE(
        Opened(CreateFileW(u"C:\\work\\face.ttf", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr)));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    EXPECT_FALSE(SetFileAttributesW(u"C:\\work\\face.ttf", FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    EXPECT_EQ("font", jxtest::ReadHostFile(HostOf(u"C:\\Windows\\Fonts\\face.ttf")));
    EXPECT_TRUE(Opened(CreateFileW(u"C:\\work\\face.ttf", GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, 0, nullptr)));

    EXPECT_TRUE(DeleteFileW(u"C:\\work\\face.ttf")) << GetLastError();
    EXPECT_TRUE(jxtest::MachinePathExists(u"C:\\Windows\\Fonts\\face.ttf"));
}

} // namespace
