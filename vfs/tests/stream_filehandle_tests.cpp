/*
 * Tests CStreamOnFileHandle, an IStream over a Windows file handle that can show a window of the
 * file from a base offset and, given INVALID_HANDLE_VALUE, makes a temporary file when written or
 * resized. Each test writes its bytes to C:\work\s.bin through OpenWith, wraps the handle and
 * drives the stream through IStream calls, checking the results and the file on disk. Streams are
 * made with new and ended with Release. When the third constructor argument is true, Release also
 * closes the handle. CStreamImplBase's CopyStream and CopyStreamTotal are checked beside the
 * stream's own CopyTo.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/machine.h"
#include "jxtest/machine_root.h"
#include "jxvfs/CStreamOnFileHandle.h"
#include "vfs_test_support.h"

using vfstest::Bytes;

namespace {

class FileHandleStreamTest : public ::testing::Test {
protected:
    // Rewrites the file with content before opening it, so each test starts from its own bytes;
    // OPEN_EXISTING never makes the file itself.
    HANDLE OpenWith(const Bytes& content, DWORD access = GENERIC_READ | GENERIC_WRITE) {
        vfstest::WriteWindowsFile(u"C:\\work\\s.bin", content);
        return CreateFileW(u"C:\\work\\s.bin", access, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    }

    // Stops at the first failed read or the first read that returns nothing; with chunk 4099, a
    // 70000-byte window takes 17 full reads plus one of 317 bytes.
    static Bytes ReadAll(IStream* stream, ULONG chunk) {
        Bytes out, buffer(chunk);
        ULONG got = 0;
        while (SUCCEEDED(stream->Read(buffer.data(), chunk, &got)) && got)
            out.insert(out.end(), buffer.begin(), buffer.begin() + got);
        return out;
    }

    // Returns whatever position Seek reports, or 0 if Seek leaves it alone; a refused seek in
    // these tests reports the position it kept.
    static ULONGLONG SeekTo(IStream* stream, LONGLONG offset, DWORD origin, HRESULT* hr = nullptr) {
        ULARGE_INTEGER position{};
        HRESULT result = stream->Seek(MakeLargeInteger(offset), origin, &position);
        if (hr)
            *hr = result;
        return position.QuadPart;
    }

    jxtest::TempMachineRoot m_root;
};

} // namespace

TEST_F(FileHandleStreamTest, ReadsItsWindowAcrossViewBoundaries) {
    const Bytes content = vfstest::RandomBytes(200000, 1);
    HANDLE file = OpenWith(content, GENERIC_READ);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // A window that starts inside the first view and ends in the third.
    auto* stream = new CStreamOnFileHandle(file, false, true, 65000, 70000);
    // The window is bytes 65000 to 134999 of the file, so the reads must join bytes from different
    // views into exactly 70000.
    EXPECT_EQ(ReadAll(stream, 4099), Bytes(content.begin() + 65000, content.begin() + 135000));
    // At and past the end a read succeeds with nothing (a "copy all" ends there cleanly).
    BYTE byte = 0;
    ULONG got = 7;
    EXPECT_EQ(stream->Read(&byte, 1, &got), S_OK);
    EXPECT_EQ(got, 0u);
    // Seeking past the window's end is allowed: 70000 + 1000 gives 71000, and a read there still
    // succeeds with got set to 0.
    EXPECT_EQ(SeekTo(stream, 1000, STREAM_SEEK_CUR), 71000u);
    EXPECT_EQ(stream->Read(&byte, 1, &got), S_OK);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(stream->Read(nullptr, 1, &got), STG_E_INVALIDPOINTER);
    stream->Release(); // owns the handle
    EXPECT_FALSE(CloseHandle(file));
}

TEST_F(FileHandleStreamTest, SeeksFromTheEndWithinTheLength) {
    HANDLE file = OpenWith(vfstest::ToBytes("0123456789"));
    // The third argument is false here, unlike the window above, so Release leaves the handle
    // open.
    auto* stream = new CStreamOnFileHandle(file, true, false);
    HRESULT hr = S_OK;
    // Offsets from STREAM_SEEK_END count back from the length: 0 gives 10, and 3 gives 10 - 3 = 7.
    EXPECT_EQ(SeekTo(stream, 0, STREAM_SEEK_END, &hr), 10u);
    EXPECT_EQ(SeekTo(stream, 10, STREAM_SEEK_END, &hr), 0u); // the whole length back is the start
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(SeekTo(stream, 3, STREAM_SEEK_END, &hr), 7u);
    // Going back 11 would land before the start, so the seek fails with E_INVALIDARG and the
    // position stays 7 from the last seek.
    EXPECT_EQ(SeekTo(stream, 11, STREAM_SEEK_END, &hr), 7u);
    EXPECT_EQ(hr, E_INVALIDARG);
    EXPECT_EQ(SeekTo(stream, 20, STREAM_SEEK_SET, &hr), 20u); // no bound from the start
    EXPECT_EQ(hr, S_OK);

    STATSTG stat{};
    ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.type, STGTY_STREAM);
    EXPECT_EQ(stat.cbSize.QuadPart, 10u);
    EXPECT_EQ(stat.grfMode, STGM_READWRITE);
    EXPECT_EQ(stat.pwcsName, nullptr);
    stream->Release();
    // Not its handle: it stays open.
    EXPECT_TRUE(CloseHandle(file));
}

TEST_F(FileHandleStreamTest, WritesGoToTheFileAndATemporaryFileGoesWithItsStream) {
    HANDLE file = OpenWith(vfstest::ToBytes("abcdef"));
    auto* stream = new CStreamOnFileHandle(file, true, true);
    SeekTo(stream, 2, STREAM_SEEK_SET);
    ULONG put = 0;
    ASSERT_EQ(stream->Write("XY", 2, &put), S_OK);
    EXPECT_EQ(put, 2u);
    // The write left "abXYef" with the position at 4; SetSize(5) cuts off the f and moves the
    // position to the new end, 5.
    ASSERT_EQ(stream->SetSize(MakeULargeInteger(5)), S_OK);
    EXPECT_EQ(SeekTo(stream, 0, STREAM_SEEK_CUR), 5u);
    stream->Release();
    EXPECT_EQ(vfstest::ReadWindowsFile(u"C:\\work\\s.bin"), vfstest::ToBytes("abXYe"));

    // With INVALID_HANDLE_VALUE the stream has no file until this write, which makes one in the
    // temp folder whose name starts with TFR.
    auto* scratch = new CStreamOnFileHandle(INVALID_HANDLE_VALUE, false, false);
    ASSERT_EQ(scratch->Write("hello", 5, &put), S_OK);
    STATSTG stat{};
    ASSERT_EQ(scratch->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    ASSERT_NE(stat.pwcsName, nullptr);
    const std::u16string name = stat.pwcsName;
    // STATFLAG_DEFAULT hands the caller a name it must free with CoTaskMemFree, done here once the
    // name is copied.
    CoTaskMemFree(stat.pwcsName);
    EXPECT_TRUE(jxtext::StartsWithNoCase(name, u"C:\\Users\\Tester\\AppData\\Local\\Temp\\TFR"))
        << jxtext::N(name);
    EXPECT_EQ(stat.grfMode, STGM_READWRITE);
    EXPECT_NE(GetFileAttributesW(name.c_str()), INVALID_FILE_ATTRIBUTES);
    SeekTo(scratch, 0, STREAM_SEEK_SET);
    EXPECT_EQ(ReadAll(scratch, 3), vfstest::ToBytes("hello"));
    scratch->Release();
    EXPECT_EQ(GetFileAttributesW(name.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(FileHandleStreamTest, CloneCopiesTheContentAndKeepsThePosition) {
    const Bytes content = vfstest::RandomBytes(3 * 1024 * 1024 + 17, 2); // more than one copy block
    HANDLE file = OpenWith(content);
    auto* stream = new CStreamOnFileHandle(file, true, true);
    // Moving the original to 12345 first shows that the clone does not take its position: the
    // clone starts at 0 and reads everything.
    SeekTo(stream, 12345, STREAM_SEEK_SET);
    IStream* clone = nullptr;
    ASSERT_EQ(stream->Clone(&clone), S_OK);
    EXPECT_EQ(SeekTo(stream, 0, STREAM_SEEK_CUR), 12345u);
    EXPECT_EQ(SeekTo(clone, 0, STREAM_SEEK_CUR), 0u);
    EXPECT_EQ(ReadAll(clone, 1 << 20), content);

    // Interfaces: the stream itself with one more reference; nothing else.
    void* object = nullptr;
    for (const IID* iid : {&IID_IUnknown, &IID_ISequentialStream, &IID_IStream}) {
        ASSERT_EQ(stream->QueryInterface(*iid, &object), S_OK);
        EXPECT_EQ(object, static_cast<IStream*>(stream));
        stream->Release();
    }
    // The loop left object pointing at the stream, so the next check shows that a failed query
    // sets it to null.
    EXPECT_EQ(stream->QueryInterface(IID_IPackedFileStream, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(stream->Commit(0), E_NOTIMPL);
    clone->Release();
    stream->Release();
}

TEST_F(FileHandleStreamTest, CopyStreamStopsAtTheCountOrTheEnd) {
    HANDLE file = OpenWith(vfstest::ToBytes("0123456789"), GENERIC_READ);
    auto* source = new CStreamOnFileHandle(file, false, true);
    auto* target = new CStreamOnFileHandle(INVALID_HANDLE_VALUE, true, true);
    ULONGLONG read = 0, written = 0;
    // Copies at most 4 bytes and moves the source to 4, so the next copy starts there.
    EXPECT_EQ(CStreamImplBase::CopyStream(source, target, 4, &read, &written), S_OK);
    EXPECT_EQ(read, 4u);
    EXPECT_EQ(written, 4u);
    // A count of ~0ULL copies until the source ends, which here is the 6 bytes left.
    EXPECT_EQ(CStreamImplBase::CopyStream(source, target, ~0ULL, &read, &written), S_OK);
    EXPECT_EQ(written, 6u);
    EXPECT_EQ(CStreamImplBase::CopyStream(nullptr, target, 1, &read, &written), E_INVALIDARG);
    EXPECT_EQ(written, 0u);
    SeekTo(target, 0, STREAM_SEEK_SET);
    EXPECT_EQ(ReadAll(target, 64), vfstest::ToBytes("0123456789"));
    // Writing into a read-only file fails, and the copy reports it.
    SeekTo(source, 0, STREAM_SEEK_SET);
    EXPECT_EQ(CStreamImplBase::CopyStreamTotal(target, source, 10), 0u);
    source->Release();
    target->Release();
}

// The stream's own CopyTo reports both counts when asked, and copies as well without the pointers.
TEST_F(FileHandleStreamTest, CopyToReportsItsCountsThroughOptionalPointers) {
    HANDLE file = OpenWith(vfstest::ToBytes("0123456789"), GENERIC_READ);
    auto* source = new CStreamOnFileHandle(file, false, true);
    auto* target = new CStreamOnFileHandle(INVALID_HANDLE_VALUE, true, true);
    ULARGE_INTEGER read = MakeULargeInteger(99), written = MakeULargeInteger(99);
    EXPECT_EQ(source->CopyTo(target, MakeULargeInteger(4), &read, &written), S_OK);
    EXPECT_EQ(read.QuadPart, 4u);
    EXPECT_EQ(written.QuadPart, 4u);
    EXPECT_EQ(source->CopyTo(target, MakeULargeInteger(3), nullptr, nullptr), S_OK);
    // After 4 and 3 bytes only 10 - 7 = 3 are left, so asking for 100 copies 3; either count
    // pointer may be null.
    EXPECT_EQ(source->CopyTo(target, MakeULargeInteger(100), nullptr, &written), S_OK);
    EXPECT_EQ(written.QuadPart, 3u);
    EXPECT_EQ(source->CopyTo(target, MakeULargeInteger(100), &read, nullptr), S_OK);
    EXPECT_EQ(read.QuadPart, 0u) << "nothing is left to read";
    SeekTo(target, 0, STREAM_SEEK_SET);
    EXPECT_EQ(ReadAll(target, 64), vfstest::ToBytes("0123456789"));
    source->Release();
    target->Release();
}

TEST_F(FileHandleStreamTest, ResizingAWindowMovesItsEndAndAScratchStreamGetsAFile) {
    // A window of 5 bytes from offset 2: resized to 3, the file ends after it and so does the window.
    HANDLE file = OpenWith(vfstest::ToBytes("0123456789"));
    auto* window = new CStreamOnFileHandle(file, true, true, 2, 5);
    // Resizing the window to 3 truncates the file at base + 3 = 5, so every byte after the window
    // goes too.
    ASSERT_EQ(window->SetSize(MakeULargeInteger(3)), S_OK);
    STATSTG stat{};
    ASSERT_EQ(window->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.cbSize.QuadPart, 3u);
    SeekTo(window, 0, STREAM_SEEK_SET);
    EXPECT_EQ(ReadAll(window, 2), vfstest::ToBytes("234"));
    window->Release();
    EXPECT_EQ(vfstest::ReadWindowsFile(u"C:\\work\\s.bin"), vfstest::ToBytes("01234"));

    // A stream without a file makes its temporary file for a resize as for a write.
    auto* scratch = new CStreamOnFileHandle(INVALID_HANDLE_VALUE, false, false);
    // Resizing makes the temporary file as a write would, and the position moves to the new size,
    // 4, as with a handle stream.
    ASSERT_EQ(scratch->SetSize(MakeULargeInteger(4)), S_OK);
    EXPECT_EQ(SeekTo(scratch, 0, STREAM_SEEK_CUR), 4u);
    ASSERT_EQ(scratch->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.cbSize.QuadPart, 4u);
    SeekTo(scratch, 0, STREAM_SEEK_SET);
    EXPECT_EQ(ReadAll(scratch, 8), Bytes(4, 0));
    scratch->Release();
}

TEST_F(FileHandleStreamTest, AWindowPastTheFilesEndIsEmpty) {
    HANDLE file = OpenWith(vfstest::ToBytes("0123456789"), GENERIC_READ);
    // Base 10 is exactly the file's end and 20 is past it; both give a stream of size 0 whose read
    // succeeds with nothing.
    for (ULONGLONG base : {10u, 20u}) {
        auto* stream = new CStreamOnFileHandle(file, false, false, base);
        STATSTG stat{};
        ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
        EXPECT_EQ(stat.cbSize.QuadPart, 0u) << base;
        BYTE byte = 0;
        ULONG got = 7;
        EXPECT_EQ(stream->Read(&byte, 1, &got), S_OK) << base;
        EXPECT_EQ(got, 0u) << base;
        stream->Release();
    }
    EXPECT_TRUE(CloseHandle(file));
}

TEST_F(FileHandleStreamTest, CallsWithoutABufferOrWithNothingToDoChangeNothing) {
    HANDLE file = OpenWith(vfstest::ToBytes("abc"));
    auto* stream = new CStreamOnFileHandle(file, true, true);
    SeekTo(stream, 1, STREAM_SEEK_SET);
    ULONG put = 7;
    // A null buffer is refused and the count is cleared from 7 to 0.
    EXPECT_EQ(stream->Write(nullptr, 2, &put), STG_E_INVALIDPOINTER);
    EXPECT_EQ(put, 0u);
    put = 7;
    EXPECT_EQ(stream->Write("XY", 0, &put), S_OK);
    EXPECT_EQ(put, 0u);
    EXPECT_EQ(SeekTo(stream, 0, STREAM_SEEK_CUR), 1u);
    EXPECT_EQ(stream->Stat(nullptr, STATFLAG_NONAME), STG_E_INVALIDPOINTER);
    EXPECT_EQ(stream->Clone(nullptr), STG_E_INVALIDPOINTER);
    EXPECT_EQ(stream->Revert(), E_NOTIMPL);
    EXPECT_EQ(stream->LockRegion(MakeULargeInteger(0), MakeULargeInteger(1), 0), E_NOTIMPL);
    EXPECT_EQ(stream->UnlockRegion(MakeULargeInteger(0), MakeULargeInteger(1), 0), E_NOTIMPL);
    stream->Release();
    EXPECT_EQ(vfstest::ReadWindowsFile(u"C:\\work\\s.bin"), vfstest::ToBytes("abc"));
}
