// Folders of the user, of the system and of the host that a delete, an emptying or a recursive copy
// named by a property, the command line, the registry or a definition must never reach, because
// the engine does not own them for the product; and links below an owned folder that lead into
// each of them. Every caller of the owned-folder check runs its refusal table over this list, and
// shows that the owned folder itself and a folder below it are still worked in (header only).
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "jxplat/machine.h"
#include "jxtest/machine_root.h"

namespace jxtest {

struct COwnedFolderCase {
    std::string name;
    std::u16string folder;
};

// The victims, each holding "victim.txt" and "inner\\victim.txt" once PlantVictims ran. The host
// folder is seen through Z: and lies in the test's machine root, outside its drives.
inline std::vector<COwnedFolderCase> ForeignFolders() {
    return {
        {"documents", u"C:\\Users\\Tester\\Documents"},
        {"profile", u"C:\\Users\\Tester"},
        {"system32", u"C:\\Windows\\System32"},
        {"syswow64", u"C:\\Windows\\SysWOW64"},
        {"drive root", u"C:\\"},
        {"other product", u"C:\\ProgramData\\Tolvane\\Setups\\{0BADF00D-0000-4000-8000-000000000001}"},
        {"setups folder", u"C:\\ProgramData\\Tolvane\\Setups"},
        {"host", jxplat::HostToWindowsPath(jxplat::MachinePath("host-victims"))},
    };
}

// The host path of a foreign folder's file (relative to the folder), as the test sees the disk.
inline std::string ForeignHostPath(const COwnedFolderCase& c, const std::string& relative) {
    const std::string folder =
        c.name == "host" ? jxplat::MachinePath("host-victims") : jxplat::WindowsToHostPath(c.folder);
    return folder + "/" + relative;
}

// Writes "victim.txt" and "inner/victim.txt" into every foreign folder, straight on the host.
inline void PlantVictims() {
    for (const COwnedFolderCase& c : ForeignFolders())
        for (const char* relative : {"victim.txt", "inner/victim.txt"}) {
            std::filesystem::create_directories(
                std::filesystem::path(ForeignHostPath(c, relative)).parent_path());
            std::ofstream(ForeignHostPath(c, relative)) << "x";
        }
}

// True when every victim is still there.
inline bool VictimsStay() {
    for (const COwnedFolderCase& c : ForeignFolders())
        for (const char* relative : {"victim.txt", "inner/victim.txt"})
            if (!std::filesystem::exists(ForeignHostPath(c, relative)))
                return false;
    return true;
}

// The foreign folders, and for each a link "<owned>\\link-to-<name>" below the owned folder that
// leads into it (a junction planted by someone who could write there), named itself and as the way
// to the folder "inner" behind it.
inline std::vector<COwnedFolderCase> ForeignFoldersAndLinksInto(const std::u16string& owned) {
    std::vector<COwnedFolderCase> cases = ForeignFolders();
    std::filesystem::create_directories(jxplat::WindowsToHostPath(owned));
    for (const COwnedFolderCase& c : ForeignFolders()) {
        // No blank in the link's name: it travels on command lines unquoted.
        std::u16string name(c.name.begin(), c.name.end());
        std::replace(name.begin(), name.end(), u' ', u'-');
        const std::u16string link = owned + u"\\link-to-" + name;
        const std::string target = ForeignHostPath(c, "");
        std::filesystem::create_directories(target);
        std::error_code ignored;
        std::filesystem::remove(jxplat::WindowsToHostPath(link), ignored);
        std::filesystem::create_directory_symlink(target, jxplat::WindowsToHostPath(link));
        cases.push_back({"link to " + c.name, link});
        cases.push_back({"below a link to " + c.name, link + u"\\inner"});
    }
    return cases;
}

} // namespace jxtest
