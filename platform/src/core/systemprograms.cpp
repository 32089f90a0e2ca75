// The system programs of a fresh machine root. The engine starts them by their Windows paths
// ("[SystemFolder]\regsvr32.exe"), as it would on any Windows machine; the stand-in's programs live
// in the build tree, so the root holds a script of each that starts it (the Windows command line
// and the exit-code file travel in the environment).
#include "core/systemprograms.h"

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "jxplat/machine.h"

#ifndef JX_SYSTEM_PROGRAMS_DIR
#define JX_SYSTEM_PROGRAMS_DIR ""
#endif

namespace jxplat {
namespace {

// The text in single quotes for the shell.
std::string _sysprog_Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

} // namespace

void PlaceSystemPrograms(const std::string& rootHostPath) {
    static const char* const kPrograms[] = {"regsvr32.exe"};
    const std::string built = JX_SYSTEM_PROGRAMS_DIR;
    if (built.empty())
        return;
    std::error_code ec;
    for (const char* name : kPrograms) {
        const std::string program = built + "/" + name;
        if (!std::filesystem::is_regular_file(program, ec))
            continue;
        for (const char* folder : {"System32", "SysWOW64"}) {
            const std::string target = rootHostPath + "/drive_c/Windows/" + folder + "/" + name;
            if (!EnsureHostDirectory(rootHostPath + "/drive_c/Windows/" + folder))
                continue;
            // Written aside and renamed: two processes that make the root never start half a script.
            const std::string temporary = target + ".tmp" + std::to_string(::getpid());
            std::ofstream(temporary, std::ios::trunc)
                << "#!/bin/sh\n# " << name << " of this machine: the stand-in's program of the build tree.\n"
                << "exec " << _sysprog_Quote(program) << " \"$@\"\n";
            ::chmod(temporary.c_str(), 0755);
            std::filesystem::rename(temporary, target, ec);
        }
    }
}

} // namespace jxplat
