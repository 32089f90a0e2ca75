// The libzip source of data deflated on several threads.
#include "deflatedsource.h"

#include <algorithm>
#include <cerrno>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Zippy {
namespace {

// libzip's callback for the entry, with userdata the entry's CDeflatedSource; OPEN, CLOSE and FREE
// do nothing because CParallelEntry owns the descriptor and the deflater.
zip_int64_t DeflatedSourceCallback(void* userdata, void* data, zip_uint64_t length,
                                   zip_source_cmd_t command) {
    auto* source = static_cast<CDeflatedSource*>(userdata);
    switch (command) {
    case ZIP_SOURCE_OPEN:
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
        return 0;
    case ZIP_SOURCE_READ: {
        // Read returns the count copied (0 once the last piece is handed out) or -1 on a failure,
        // which is recorded here as a read error for ZIP_SOURCE_ERROR to report.
        const int64_t n =
            source->Deflater->Read(static_cast<unsigned char*>(data), static_cast<size_t>(length));
        if (n < 0)
            zip_error_set(&source->Error, ZIP_ER_READ, 0);
        return n;
    }
    case ZIP_SOURCE_STAT: {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &source->Error);
        if (!st)
            return -1;
        zip_stat_init(st);
        // Size is the uncompressed file size; the CRC and compressed size are only valid once
        // every piece has been read, so they are added only when Finished reports that.
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_MTIME;
        st->size = source->Deflater->Size();
        st->comp_method = ZIP_CM_DEFLATE;
        st->mtime = source->MTime;
        if (source->Deflater->Finished()) { // asked again once the data is written
            st->valid |= ZIP_STAT_CRC | ZIP_STAT_COMP_SIZE;
            st->crc = source->Deflater->Crc();
            st->comp_size = source->Deflater->CompressedSize();
        }
        return sizeof(*st);
    }
    case ZIP_SOURCE_GET_FILE_ATTRIBUTES: {
        // What libzip gives an entry of its own file source that it deflates at level 1: the host
        // file's mode, and the mark of deflate's fast level.
        auto* attributes = ZIP_SOURCE_GET_ARGS(zip_file_attributes_t, data, length, &source->Error);
        if (!attributes)
            return -1;
        attributes->valid |= ZIP_FILE_ATTRIBUTES_HOST_SYSTEM | ZIP_FILE_ATTRIBUTES_EXTERNAL_FILE_ATTRIBUTES |
                             ZIP_FILE_ATTRIBUTES_VERSION_NEEDED |
                             ZIP_FILE_ATTRIBUTES_GENERAL_PURPOSE_BIT_FLAGS;
        attributes->host_system = ZIP_OPSYS_UNIX;
        // The mode goes in the upper 16 bits; the low bit is set only when the owner-write bit is
        // clear.
        attributes->external_file_attributes =
            (static_cast<zip_uint32_t>(source->Mode) << 16) | ((source->Mode & S_IWUSR) ? 0 : 1);
        attributes->version_needed = 20;
        // With mask 3<<1 only bits 1 and 2 are replaced: 2<<1 is 4, setting bit 2 and clearing bit
        // 1.
        attributes->general_purpose_bit_flags = 2 << 1;
        attributes->general_purpose_bit_mask = 3 << 1;
        return sizeof(*attributes);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&source->Error, data, length);
    case ZIP_SOURCE_SUPPORTS:
        // The list of supported commands ends with -1.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_GET_FILE_ATTRIBUTES, -1);
    default:
        zip_error_set(&source->Error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

// The cores this process may run on: the machine's, fewer when its affinity is narrower.
unsigned UsableCores() {
    // hardware_concurrency may give 0; ThreadsFor then clamps the count up to 1.
    unsigned cores = std::thread::hardware_concurrency();
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof(set), &set) == 0)
        cores = std::min(cores, static_cast<unsigned>(CPU_COUNT(&set)));
    return cores;
}

} // namespace

// Stops early when pread fails or returns 0 (the file ends before offset + length); EINTR retries.
// A length of 0 succeeds without reading.
bool ReadWhole(int fd, uint64_t offset, unsigned char* data, size_t length) {
    while (length > 0) {
        const ssize_t n = ::pread(fd, data, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        offset += static_cast<uint64_t>(n);
        length -= static_cast<size_t>(n);
    }
    return true;
}

zip_source_t* ParallelDeflatedSource(zip_t* archive, const std::string& hostPath, CParallelEntry& entry,
                                     CDeflateAhead* ahead) {
    // The descriptor is stored before any check, so the entry's destructor closes it on every
    // failure path below.
    entry.Fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status;
    if (entry.Fd < 0 || ::fstat(entry.Fd, &status) != 0 || !S_ISREG(status.st_mode))
        return nullptr;
    // Pieces deflated ahead make the threads worth it for any size; one thread then does the rest.
    std::vector<CDeflatedPiece> ready;
    if (ahead)
        ready = ahead->Take(entry.Fd);
    unsigned threads = CParallelDeflate::ThreadsFor(UsableCores());
    // Without ready pieces the threads are used only with at least two of them and a file of
    // kParallelMinBytes or more.
    if (ready.empty() && (threads < 2 || static_cast<uint64_t>(status.st_size) < kParallelMinBytes))
        return nullptr;
    const int fd = entry.Fd;
    entry.Deflater =
        CParallelDeflate::Start([fd](uint64_t offset, unsigned char* data,
                                     size_t length) { return ReadWhole(fd, offset, data, length); },
                                static_cast<uint64_t>(status.st_size), threads, std::move(ready));
    if (!entry.Deflater)
        return nullptr;
    // The source keeps a pointer into entry, so entry must outlive the source.
    entry.Source.Deflater = entry.Deflater.get();
    entry.Source.MTime = status.st_mtime;
    entry.Source.Mode = status.st_mode;
    zip_source_t* source = zip_source_function(archive, DeflatedSourceCallback, &entry.Source);
    if (!source)
        entry.Deflater.reset();
    return source;
}

CParallelEntry::CParallelEntry() {
    zip_error_init(&Source.Error);
}

CParallelEntry::~CParallelEntry() {
    // The threads read Fd, so they are joined here before it is closed.
    Deflater.reset();
    zip_error_fini(&Source.Error);
    if (Fd >= 0)
        ::close(Fd);
}

} // namespace Zippy
