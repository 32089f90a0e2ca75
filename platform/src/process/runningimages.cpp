// The running images of the machine: below "processes/images/" a folder per image file, named by
// its device and inode, holds an entry "<pid>-<host start>" per process that runs it. An entry
// counts while that process lives; entries of ended processes are removed when they are seen.
#include "process/runningimages.h"

#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "jxplat/hostfiles.h"
#include "jxplat/machine.h"
#include "jxplat/machinefiles.h"
#include "jxplat/winbase.h"
#include "process/processobject.h"

namespace jxplat {
namespace {

std::string _image_Folder(const struct stat& status) {
    return MachinePath("processes/images") + "/" +
           std::to_string(static_cast<unsigned long long>(status.st_dev)) + "-" +
           std::to_string(static_cast<unsigned long long>(status.st_ino));
}

bool _image_EntryRunning(const std::string& name) {
    unsigned long long pid = 0;
    unsigned long long start = 0;
    if (std::sscanf(name.c_str(), "%llu-%llu", &pid, &start) != 2 || pid == 0)
        return false;
    unsigned long long now = 0;
    bool zombie = false;
    return ProcessHostStart(static_cast<pid_t>(pid), now, zombie) && !zombie && now == start;
}

} // namespace

void NoteRunningImage(const struct stat& image, pid_t pid) {
    unsigned long long start = 0;
    bool zombie = false;
    if (!ProcessHostStart(pid, start, zombie))
        return;
    const std::string folder = _image_Folder(image);
    const std::string entry = folder + "/" + std::to_string(pid) + "-" + std::to_string(start);
    // A check that found the folder empty may remove it in between: then it is made again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        EnsureOwnFolder(folder);
        const int fd = OpenOwnFile(entry, O_WRONLY | O_CREAT);
        if (fd >= 0) {
            ::close(fd);
            return;
        }
    }
}

bool IsRunningImage(const struct stat& status) {
    if (!S_ISREG(status.st_mode))
        return false;
    const std::string folder = _image_Folder(status);
    DIR* entries = ::opendir(folder.c_str());
    if (!entries)
        return false; // no process of the machine was ever started from this file
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(entries))
        if (entry->d_name[0] != '.')
            names.emplace_back(entry->d_name);
    ::closedir(entries);
    bool running = false;
    for (const std::string& name : names) {
        if (_image_EntryRunning(name))
            running = true;
        else
            RemoveOwnFile(folder + "/" + name);
    }
    if (!running && OwnFileChangeAllowed(folder))
        ::rmdir(folder.c_str()); // fails while another process adds an entry: that one counts next time
    return running;
}

} // namespace jxplat
