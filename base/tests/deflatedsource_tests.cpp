// The parallel path of a large entry: taken only when the process may run on more than one core.
#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include <zip.h>

#include "../src/zip/deflatedsource.h"

namespace {

// Narrows the calling thread (the one that asks for the cores) to `cores` of the cores it may use,
// and widens it back when it goes.
class CNarrowedCores {
public:
    explicit CNarrowedCores(int cores) {
        m_Saved = ::sched_getaffinity(0, sizeof(m_Original), &m_Original) == 0;
        if (!m_Saved || CPU_COUNT(&m_Original) < cores)
            return;
        cpu_set_t narrow;
        CPU_ZERO(&narrow);
        for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < cores; ++cpu) {
            if (CPU_ISSET(cpu, &m_Original)) {
                CPU_SET(cpu, &narrow);
                ++kept;
            }
        }
        m_Narrowed = ::sched_setaffinity(0, sizeof(narrow), &narrow) == 0;
    }
    ~CNarrowedCores() {
        if (m_Narrowed)
            ::sched_setaffinity(0, sizeof(m_Original), &m_Original);
    }
    bool Narrowed() const { return m_Narrowed; }

private:
    cpu_set_t m_Original;
    bool m_Saved = false;
    bool m_Narrowed = false;
};

TEST(DeflatedSource, AFileFromTheLargeSizeOnTakesTheThreadsOnlyWhenMoreThanOneCoreIsUsable) {
    char folder[] = "/tmp/jxroot-deflatedXXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string large = std::string(folder) + "/large.log", small = std::string(folder) + "/small.log";
    for (const auto& [file, size] :
         {std::pair{large, Zippy::kParallelMinBytes}, {small, Zippy::kParallelMinBytes - 1}}) {
        FILE* out = std::fopen(file.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        const std::string line = "a line of the closed log that compresses well\n";
        for (uint64_t written = 0; written < size; written += line.size())
            std::fwrite(line.data(), 1, std::min<uint64_t>(line.size(), size - written), out);
        std::fclose(out);
    }
    int error = 0;
    zip_t* archive = zip_open((std::string(folder) + "/out.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);

    struct Case {
        int cores;
        std::string file;
        bool parallel;
    };
    for (const Case& c : {Case{1, large, false}, Case{2, large, true}, Case{2, small, false}}) {
        SCOPED_TRACE(std::to_string(c.cores) + " " + c.file);
        CNarrowedCores narrowed(c.cores);
        if (!narrowed.Narrowed())
            continue; // the process may not run on that many cores here
        Zippy::CParallelEntry entry;
        zip_source_t* source = Zippy::ParallelDeflatedSource(archive, c.file, entry, nullptr);
        EXPECT_EQ(source != nullptr, c.parallel);
        if (source)
            zip_source_free(source);
    }
    zip_discard(archive);
    std::remove(large.c_str());
    std::remove(small.c_str());
    ::rmdir(folder);
}

// A read gets every byte asked for or fails: a range that runs past the end of the file, or a
// descriptor that cannot be read, is no read. Only a read that was interrupted is tried again: an
// EINTR that an earlier call left in errno does not make the end of the file a retry.
TEST(DeflatedSource, AReadGetsTheWholeRangeOrFails) {
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const int fd = ::fileno(file);
    ASSERT_EQ(::write(fd, "0123456789", 10), 10);
    const struct {
        int fd;
        uint64_t offset;
        size_t length;
        bool read;
        const char* bytes;
    } rows[] = {
        {fd, 0, 10, true, "0123456789"}, {fd, 6, 4, true, "6789"},    {fd, 3, 0, true, ""},
        {fd, 6, 5, false, nullptr},      {fd, 10, 1, false, nullptr}, {-1, 0, 1, false, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.fd << " " << row.offset << " " << row.length);
        std::string data(row.length, '#');
        errno = EINTR;
        EXPECT_EQ(
            Zippy::ReadWhole(row.fd, row.offset, reinterpret_cast<unsigned char*>(data.data()), row.length),
            row.read);
        if (row.read)
            EXPECT_EQ(data, row.bytes);
    }
    std::fclose(file);
}

} // namespace
