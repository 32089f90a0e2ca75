/*
 * Builds one package from a host folder. The folder must be a directory. Its top directory and
 * package name come from the options, or else from the folder's last path component. A
 * CPackageWriter then receives, in order, the top directory, the folder's files below it and the
 * requested file versions, and finally writes the carrier to the output path. A package name that
 * starts with '{' is passed to the writer as a GUID name.
 */
#include <sys/stat.h>

#include <thread>

#include "jxpack.h"
#include "jxplat/text.h"
#include "jxvfs/container/BlockCompressAhead.h"
#include "jxvfs/container/CPackageWriter.h"

namespace jxpack {

namespace {

// Trailing slashes are stripped, but one character is always kept: "/data/cfg/" gives "cfg", "cfg"
// stays "cfg", and "/" stays "/".
std::string LastComponent(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

bool MakePackage(const std::string& outPath, const std::string& folder, const MakeOptions& options,
                 std::string* error) {
    auto fail = [error](const std::string& text) {
        if (error != nullptr)
            *error = text;
        return false;
    };
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail("not a folder: " + folder);
    const std::string root = options.root.empty() ? LastComponent(folder) : options.root;
    PACKAGE_WRITER_OPTIONS writerOptions;
    writerOptions.name = options.name.empty() ? root : options.name;
    // Only the first character is checked to pick the GUID form; the writer handles the rest of
    // the "{...}" text.
    writerOptions.guidName = !writerOptions.name.empty() && writerOptions.name.front() == '{';
    writerOptions.blockSize = options.blockSize;
    writerOptions.crcTag = options.crcTag;
    writerOptions.best = options.best;
    // The blocks of large files compress on the machine's other cores.
    writerOptions.compressHelpers =
        jxpkg::CBlockCompressAhead::HelpersFor(std::thread::hardware_concurrency());

    CPackageWriter writer(writerOptions);
    const std::u16string top = jxtext::W(root);
    if (!writer.AddDirectory(top) || !writer.AddHostFolder(folder, top))
        return fail("cannot read the folder " + folder +
                    " (or two of its names differ only in case, which Windows sees as one name)");
    for (const MakeOptions::FileVersion& v : options.versions) {
        // A version's path is looked up below the top directory, so it must name a file the folder
        // added.
        if (!writer.SetFileVersion(top + u"\\" + jxtext::W(v.path), v.version))
            return fail("no file " + v.path + " for a version");
    }
    // The writer's own error text is passed through unchanged.
    return writer.WriteToHostFile(outPath, error);
}

} // namespace jxpack
