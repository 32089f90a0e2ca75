// File-system redirection of the 32-bit process on 64-bit Windows, per thread.
#include <string>
#include <thread>
#include <vector>

#include "file_test_support.h"

namespace {

bool HostFileExists(const std::string& relative) {
    return !jxtest::ReadHostFile(jxplat::MachineRoot() + "/drive_c/" + relative).empty();
}

} // namespace

TEST_F(FileTest, System32IsRedirectedUntilTheThreadSwitchesItOff) {
    BOOL wow64 = FALSE;
    ASSERT_TRUE(IsWow64Process(INVALID_HANDLE_VALUE /* the current process */, &wow64));
    EXPECT_TRUE(wow64);
    for (const char16_t* folder : {u"C:\\Windows", u"C:\\Windows\\System32", u"C:\\Windows\\SysWOW64",
                                   u"C:\\Windows\\System32\\drivers", u"C:\\Windows\\System32\\drivers\\etc",
                                   u"C:\\Windows\\System32\\catroot", u"C:\\Windows\\System32\\catroot2",
                                   u"C:\\Windows\\System32\\LogFiles", u"C:\\Windows\\System32\\spool",
                                   u"C:\\Windows\\System32\\DriverStore"}) {
        PVOID old = nullptr;
        ASSERT_TRUE(Wow64DisableWow64FsRedirection(&old));
        CreateDirectoryW(folder, nullptr);
        ASSERT_TRUE(Wow64RevertWow64FsRedirection(old));
    }

    struct {
        const char16_t* name;
        const char* hostRedirected; // where the name lands with redirection on
    } rows[] = {
        {u"C:\\Windows\\System32\\a.dll", "Windows/SysWOW64/a.dll"},
        {u"c:/windows/system32/b.dll", "Windows/SysWOW64/b.dll"},
        {u"\\Windows\\System32\\c.dll", "Windows/SysWOW64/c.dll"},
        {u"C:\\Windows\\Sysnative\\d.dll", "Windows/System32/d.dll"},
        {u"C:\\Windows\\System32\\drivers\\etc\\hosts", "Windows/System32/drivers/etc/hosts"},
        {u"C:\\Windows\\System32\\drivers\\e.sys", "Windows/SysWOW64/drivers/e.sys"},
        {u"C:\\Windows\\f.ini", "Windows/f.ini"},
        // The folders that both views share, in any case; a name that only begins like one is not.
        {u"C:\\Windows\\System32\\catroot\\g.cat", "Windows/System32/catroot/g.cat"},
        {u"C:\\Windows\\System32\\CATROOT2\\h.cat", "Windows/System32/catroot2/h.cat"},
        {u"C:\\Windows\\System32\\logfiles\\i.log", "Windows/System32/LogFiles/i.log"},
        {u"C:\\Windows\\System32\\Spool\\j.spl", "Windows/System32/spool/j.spl"},
        {u"C:\\Windows\\System32\\driverstore\\n.inf", "Windows/System32/DriverStore/n.inf"},
        {u"C:\\Windows\\System32\\catroot3\\k.cat", "Windows/SysWOW64/catroot3/k.cat"},
        {u"C:\\Windows\\System32\\drivers\\etcetera\\l.sys", "Windows/SysWOW64/drivers/etcetera/l.sys"},
        // A long-path name is redirected as the name it holds.
        {u"\\\\?\\C:\\Windows\\System32\\m.dll", "Windows/SysWOW64/m.dll"},
    };
    CreateDirectoryW(u"C:\\Windows\\System32\\drivers", nullptr); // in SysWOW64
    CreateDirectoryW(u"C:\\Windows\\System32\\catroot3", nullptr);
    CreateDirectoryW(u"C:\\Windows\\System32\\drivers\\etcetera", nullptr);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.hostRedirected);
        WriteBytes(row.name, "x");
        EXPECT_TRUE(HostFileExists(row.hostRedirected));
    }

    // Switched off, the names are what they say; a second disable keeps it off until both revert.
    PVOID outer = nullptr;
    PVOID inner = nullptr;
    ASSERT_TRUE(Wow64DisableWow64FsRedirection(&outer));
    ASSERT_TRUE(Wow64DisableWow64FsRedirection(&inner));
    WriteBytes(u"C:\\Windows\\System32\\native.dll", "n");
    EXPECT_TRUE(HostFileExists("Windows/System32/native.dll"));
    // Another thread still has redirection on.
    std::thread([] {
        EXPECT_EQ(GetFileAttributesW(u"C:\\Windows\\System32\\native.dll"), INVALID_FILE_ATTRIBUTES);
        EXPECT_NE(GetFileAttributesW(u"C:\\Windows\\System32\\a.dll"), INVALID_FILE_ATTRIBUTES);
    }).join();
    ASSERT_TRUE(Wow64RevertWow64FsRedirection(inner));
    EXPECT_NE(GetFileAttributesW(u"C:\\Windows\\System32\\native.dll"), INVALID_FILE_ATTRIBUTES);
    ASSERT_TRUE(Wow64RevertWow64FsRedirection(outer));
    EXPECT_EQ(GetFileAttributesW(u"C:\\Windows\\System32\\native.dll"), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesW(u"C:\\Windows\\System32\\a.dll"), INVALID_FILE_ATTRIBUTES);
}

// Windows Vista still redirects the driver store; Windows 7 and later share it.
TEST_F(FileTest, TheDriverStoreIsSharedFromWindows7On) {
    const struct {
        DWORD major;
        DWORD minor;
        const char* hostFolder;
    } rows[] = {{6, 0, "Windows/SysWOW64/DriverStore"},
                {6, 1, "Windows/System32/DriverStore"},
                {10, 0, "Windows/System32/DriverStore"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.hostFolder);
        jxplat::MachineDescription description;
        description.windowsMajor = row.major;
        description.windowsMinor = row.minor;
        m_root.Describe(description);
        ASSERT_TRUE(CreateDirectoryW(u"C:\\Windows\\System32\\DriverStore", nullptr) ||
                    GetLastError() == ERROR_ALREADY_EXISTS);
        const std::string name = "v" + std::to_string(row.major) + std::to_string(row.minor) + ".inf";
        WriteBytes(u"C:\\Windows\\System32\\DriverStore\\" + jxtext::W(name), "x");
        EXPECT_TRUE(HostFileExists(std::string(row.hostFolder) + "/" + name));
    }
}

TEST_F(FileTest, A32BitMachineHasNoRedirection) {
    jxplat::MachineDescription description;
    description.is64Bit = false;
    m_root.Describe(description);
    BOOL wow64 = TRUE;
    ASSERT_TRUE(IsWow64Process(INVALID_HANDLE_VALUE /* the current process */, &wow64));
    EXPECT_FALSE(wow64);
    PVOID old = nullptr;
    EXPECT_FALSE(Wow64DisableWow64FsRedirection(&old));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    // A fresh machine root has its system folder already: the system's programs are there.
    EXPECT_NE(GetFileAttributesW(u"C:\\Windows\\System32\\regsvr32.exe"), INVALID_FILE_ATTRIBUTES);
    WriteBytes(u"C:\\Windows\\System32\\a.dll", "x");
    EXPECT_TRUE(HostFileExists("Windows/System32/a.dll"));
}

// A search lists the folder its name stands for on the searching thread, as every other file call
// of that thread reads it.
TEST_F(FileTest, ASearchListsTheFolderItsNameIsRedirectedTo) {
    auto search = [](const char16_t* pattern) {
        std::vector<std::u16string> names;
        WIN32_FIND_DATAW data{};
        HANDLE find = FindFirstFileW(pattern, &data);
        if (find == INVALID_HANDLE_VALUE)
            return names;
        do
            names.push_back(data.cFileName);
        while (FindNextFileW(find, &data));
        FindClose(find);
        return names;
    };
    using Names = std::vector<std::u16string>;
    PVOID old = nullptr;
    ASSERT_TRUE(Wow64DisableWow64FsRedirection(&old));
    CreateDirectoryW(u"C:\\Windows\\System32\\catroot", nullptr);
    WriteBytes(u"C:\\Windows\\System32\\native.dll", "n");
    WriteBytes(u"C:\\Windows\\System32\\catroot\\shared.cat", "s");
    ASSERT_TRUE(Wow64RevertWow64FsRedirection(old));
    WriteBytes(u"C:\\Windows\\System32\\wow.dll", "w"); // lands in SysWOW64

    EXPECT_EQ(search(u"C:\\Windows\\System32\\*.dll"), Names{u"wow.dll"});
    EXPECT_EQ(search(u"c:/windows/system32/w*"), Names{u"wow.dll"});
    EXPECT_EQ(search(u"C:\\Windows\\Sysnative\\*.dll"), Names{u"native.dll"});
    EXPECT_EQ(search(u"C:\\Windows\\System32\\catroot\\*.cat"), Names{u"shared.cat"});
    ASSERT_TRUE(Wow64DisableWow64FsRedirection(&old));
    EXPECT_EQ(search(u"C:\\Windows\\System32\\*.dll"), Names{u"native.dll"});
    ASSERT_TRUE(Wow64RevertWow64FsRedirection(old));
}
