// The running images of the machine: below "processes/images/" a folder per image file, named by
// its device and inode, holds an entry "<pid>-<host start>" per process that runs it. An entry
// counts while that process lives; entries of ended processes are removed when they are seen.
#include "process/runningimages.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/dircache.h"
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

// The length of the machine root that an image's folder lies below; npos when it lies elsewhere.
size_t _image_RootSize(const std::string& folder) {
    const std::string& root = MachineRoot();
    const size_t slash = folder.rfind('/');
    const bool below = !root.empty() && slash != std::string::npos && slash > root.size() &&
                       folder.compare(0, root.size(), root) == 0 && folder[root.size()] == '/';
    return below ? root.size() : std::string::npos;
}

// Whether the watched folder of the images vouches that no process of the machine was ever noted as
// running the image (its folder is missing there): then nothing needs to be read. A process started
// meanwhile, by this or another process of the machine, made its folder, which the notifications
// tell before the answer.
bool _image_KnownMissing(const std::string& folder) {
    const size_t rootSize = _image_RootSize(folder);
    return rootSize != std::string::npos && IsMissingBelowVouchedFolder(folder, rootSize);
}

// The machine root whose images' folder could not be watched (none there yet): not asked about
// again for every file until a process is noted.
std::mutex g_unwatchedLock;
std::string g_unwatchedRoot;

// Watches the images' folder for the next checks, once it is there.
void _image_WatchImages(const std::string& folder) {
    const size_t rootSize = _image_RootSize(folder);
    if (rootSize == std::string::npos)
        return;
    std::lock_guard<std::mutex> guard(g_unwatchedLock);
    if (g_unwatchedRoot == MachineRoot())
        return;
    if (!IsVouchedFolder(folder.substr(0, folder.rfind('/')), rootSize))
        g_unwatchedRoot = MachineRoot();
}

} // namespace

void NoteRunningImage(const struct stat& image, pid_t pid) {
    unsigned long long start = 0;
    bool zombie = false;
    if (!ProcessHostStart(pid, start, zombie))
        return;
    const std::string folder = _image_Folder(image);
    const std::string entry = folder + "/" + std::to_string(pid) + "-" + std::to_string(start);
    {
        std::lock_guard<std::mutex> guard(g_unwatchedLock);
        g_unwatchedRoot.clear();
    }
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
    if (_image_KnownMissing(folder))
        return false;
    DIR* entries = ::opendir(folder.c_str());
    if (!entries) {
        if (errno == ENOENT)
            _image_WatchImages(folder);
        return false; // no process of the machine was ever started from this file
    }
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
