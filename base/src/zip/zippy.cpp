// Zippy::CreateZip over libzip. The engine names files with Windows paths; libzip gets the host
// paths they map to.
#include "jxbase/zippy.h"

#include <cstdio>
#include <memory>

#include <zip.h>

#include <windows.h>

#include "jxbase/textconv.h"
#include "jxbase/trace.h"
#include "jxplat/hostfiles.h"
#include "jxplat/machine.h"
#include "jxplat/shlwapi.h"

#include "deflatedsource.h"

namespace Zippy {
namespace {

// libzip asks its source for 8 KB at a time: read through a buffer of this size, a large file (the
// closed log) costs a few large reads instead of one system call per 8 KB.
constexpr size_t kReadBufferBytes = 1 << 20;

zip_t* windows_zip_open(const std::u16string& archivePath, int flags, zip_error_t* error) {
    const std::string hostPath = jxplat::WindowsToHostPath(archivePath);
    if (hostPath.empty())
        return nullptr;
    // An archive opened for writing changes its file: not a host file's.
    if ((flags & ZIP_RDONLY) == 0 && !jxplat::HostChangeAllowed(hostPath)) {
        zip_error_set(error, ZIP_ER_WRITE, EACCES);
        return nullptr;
    }
    zip_source_t* source = zip_source_file_create(hostPath.c_str(), 0, -1, error);
    if (!source)
        return nullptr;
    zip_t* archive = zip_open_from_source(source, flags, error);
    if (!archive)
        zip_source_free(source);
    return archive;
}

// The source file through a stdio stream on `buffer` (kReadBufferBytes), which must outlive the
// archive: libzip closes the stream when it frees the source.
zip_source_t* BufferedFileSource(zip_t* archive, const std::string& hostPath, char* buffer) {
    FILE* file = std::fopen(hostPath.c_str(), "rbe");
    if (!file)
        return nullptr;
    std::setvbuf(file, buffer, _IOFBF, kReadBufferBytes);
    zip_source_t* source = zip_source_filep(archive, file, 0, -1);
    if (!source)
        std::fclose(file); // libzip takes the stream only with the source
    return source;
}

bool AddEntry(zip_t* archive, const std::u16string& sourcePath, char* readBuffer, CParallelEntry* parallel,
              CDeflateAhead* ahead) {
    std::string name = MmsCmdWideToUtf8(PathFindFileNameW(sourcePath.c_str()));
    for (char& c : name) {
        if (c == '\\')
            c = '/';
    }
    const DWORD attributes = GetFileAttributesW(sourcePath.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return zip_dir_add(archive, name.c_str(), 0) >= 0;

    // A file that is in use (no sharing) or unreadable is not packed: the caller keeps it.
    HANDLE probe = CreateFileW(sourcePath.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
        DebugTrace(u"Zippy: %s cannot be opened (error %lu); not added", sourcePath.c_str(), GetLastError());
        return false;
    }
    CloseHandle(probe);

    const std::string hostPath = jxplat::WindowsToHostPath(sourcePath);
    if (hostPath.empty())
        return false;
    zip_source_t* source = parallel ? ParallelDeflatedSource(archive, hostPath, *parallel, ahead) : nullptr;
    const bool deflated = source != nullptr;
    if (!source)
        source = BufferedFileSource(archive, hostPath, readBuffer);
    if (!source)
        return false;
    const zip_int64_t index = zip_file_add(archive, name.c_str(), source, 0);
    if (index < 0) {
        DebugTrace(u"Zippy: %s not added: %s", sourcePath.c_str(), Utf8ToWide(zip_strerror(archive)).c_str());
        zip_source_free(source);
        return false;
    }
    // Deflate's fastest level: the archive is made while the program ends (the closed log), and
    // the text compresses well at any level. Data already deflated keeps the entry's default
    // method, so that libzip copies it as it is.
    if (!deflated)
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);
    return true;
}

// One attempt; `parallelFailed` tells whether the threads of the parallel path failed (a read, an
// allocation, zlib, pieces deflated ahead that no longer match the file), which the plain path may
// not.
bool CreateZipOnce(const std::u16string& archivePath, const std::u16string& sourcePath, bool allowParallel,
                   CDeflateAhead* ahead, bool* parallelFailed) {
    zip_error_t error;
    zip_error_init(&error);
    bool result = false;
    // Both outlive the archive: libzip reads the entry's source while it closes the archive.
    const auto readBuffer = std::make_unique_for_overwrite<char[]>(kReadBufferBytes);
    CParallelEntry parallel;
    zip_t* archive = windows_zip_open(archivePath, ZIP_CREATE, &error);
    if (!archive) {
        DebugTrace(u"Zippy: %s cannot be opened: %s", archivePath.c_str(),
                   Utf8ToWide(zip_error_strerror(&error)).c_str());
    } else {
        const bool added =
            AddEntry(archive, sourcePath, readBuffer.get(), allowParallel ? &parallel : nullptr, ahead);
        if (zip_close(archive) == 0) {
            result = added;
        } else {
            DebugTrace(u"Zippy: %s cannot be written: %s", archivePath.c_str(),
                       Utf8ToWide(zip_strerror(archive)).c_str());
            zip_discard(archive);
        }
    }
    *parallelFailed = parallel.Deflater && parallel.Deflater->Failed();
    zip_error_fini(&error);
    return result;
}

} // namespace

bool CreateZip(const std::u16string& archivePath, const std::u16string& sourcePath, CDeflateAhead* ahead) {
    if (GetFileAttributesW(sourcePath.c_str()) == INVALID_FILE_ATTRIBUTES)
        return false;
    bool parallelFailed = false;
    if (CreateZipOnce(archivePath, sourcePath, true, ahead, &parallelFailed))
        return true;
    if (!parallelFailed)
        return false;
    // The failed attempt left the archive as it was (libzip writes a temporary file and discards
    // it). Once more on this thread alone, without what was deflated ahead (a piece that no longer
    // matches the file fails the parallel attempt too).
    DebugTrace(u"Zippy: %s deflated on one thread after the parallel deflate failed", sourcePath.c_str());
    return CreateZipOnce(archivePath, sourcePath, false, nullptr, &parallelFailed);
}

} // namespace Zippy
