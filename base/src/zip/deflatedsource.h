// The entry source of a large file deflated on several threads (CParallelDeflate): libzip takes
// the data as already deflated and writes it as it is, without a second compression.
#pragma once

#include <memory>
#include <string>

#include <sys/types.h>
#include <zip.h>

#include "jxbase/deflateahead.h"
#include "jxbase/paralleldeflate.h"

namespace Zippy {

// From this size on a file is deflated on several threads (the closed log of a large product);
// below it the threads would cost more than they save.
constexpr uint64_t kParallelMinBytes = 4 << 20;

// A libzip source that hands out the stream of a CParallelDeflate as data already deflated: libzip
// writes it as it is (no second compression) with the CRC-32 and the sizes it reports.
struct CDeflatedSource {
    CParallelDeflate* Deflater;
    time_t MTime;
    mode_t Mode;
    zip_error_t Error;
};

// What the parallel path of one entry keeps alive until the archive is closed.
struct CParallelEntry {
    int Fd = -1;
    std::unique_ptr<CParallelDeflate> Deflater;
    CDeflatedSource Source{};

    CParallelEntry();
    ~CParallelEntry(); // the threads end first, then the file closes
    CParallelEntry(const CParallelEntry&) = delete;
    CParallelEntry& operator=(const CParallelEntry&) = delete;
};

// The large file deflated on several threads, as a source of data already deflated, beginning with
// the pieces that `ahead` (may be null) deflated while the file was written; null (the caller
// takes the plain path) for a small file without such pieces, a machine of one core, or when the
// threads cannot start.
zip_source_t* ParallelDeflatedSource(zip_t* archive, const std::string& hostPath, CParallelEntry& entry,
                                     CDeflateAhead* ahead);

// Reads `length` bytes at `offset` of `fd`, whole or not at all.
bool ReadWhole(int fd, uint64_t offset, unsigned char* data, size_t length);

} // namespace Zippy
