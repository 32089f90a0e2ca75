// The soundness of a package judged as it is copied: the bytes before its data area and after it
// are kept, the data area only goes through its CRC-32, and the package tool's walk judges the
// kept bytes as it would judge the whole file.
#include "JxData_MaintenanceCheck.h"

#include <algorithm>
#include <cstring>

#include "jxplat/text.h"
#include "jxvfs/container/CPkgAccessor.h"
#include "jxvfs/container/PackageFormat.h"
#include "jxvfs/selfcheck/CCarrierCheck.h"
#include "jxvfs/selfcheck/CSelfcheck.h"

namespace JxSetup::Data {
namespace {

// The walk looks at this many bytes at the start to tell a program from a package file.
constexpr ULONGLONG kLayoutLook = 64;
// A copy whose header gives it more than this before its data area (the largest header, the
// largest meta data a reader takes), or that holds more than this after it, is no sound package.
constexpr ULONGLONG kMaxHead = 4 * 255 + jxpkg::kMaxMetaSize;
constexpr size_t kMaxTail = 4096;
// An unrecognised header: the walk reads no further than this from the start.
constexpr ULONGLONG kUnrecognisedHead = 4096;

// The copy as the walk reads it: the kept bytes; the data area, which the walk does not read when
// it does not check the data CRC, reads as missing.
class CMaintCopyImage : public CPkgAccessor {
public:
    CMaintCopyImage(std::u16string name, const std::vector<BYTE>& head, ULONGLONG tailStart,
                    const std::vector<BYTE>& tail, ULONGLONG length)
        : m_Name(std::move(name)), m_Head(head), m_TailStart(tailStart), m_Tail(tail), m_Length(length) {}

    bool Open() override {
        if (m_Open++ == 0)
            m_Position = 0;
        return true;
    }
    bool IsOpen() const override { return m_Open > 0; }
    ULONGLONG GetSize() const override { return m_Open > 0 ? m_Length : 0; }
    bool Close() override { return m_Open > 0 && --m_Open == 0; }
    DWORD Read(DWORD count, void* buffer) override { return ReadAt(m_Position, count, buffer); }
    DWORD ReadAt(ULONGLONG offset, DWORD count, void* buffer) override {
        if (m_Open <= 0 || buffer == nullptr)
            return 0;
        BYTE* out = static_cast<BYTE*>(buffer);
        DWORD done = 0;
        while (done < count) {
            const ULONGLONG at = offset + done;
            const std::vector<BYTE>* part = nullptr;
            ULONGLONG from = 0;
            if (at < m_Head.size()) {
                part = &m_Head;
            } else if (at >= m_TailStart && at - m_TailStart < m_Tail.size()) {
                part = &m_Tail;
                from = m_TailStart;
            } else {
                break;
            }
            const size_t index = static_cast<size_t>(at - from);
            const size_t n = std::min<size_t>(count - done, part->size() - index);
            std::memcpy(out + done, part->data() + index, n);
            done += static_cast<DWORD>(n);
        }
        m_Position = offset + done;
        return done;
    }
    ULONGLONG Seek(LONGLONG distance, DWORD method) override {
        const LONGLONG base = method == FILE_CURRENT ? static_cast<LONGLONG>(m_Position)
                              : method == FILE_END   ? static_cast<LONGLONG>(m_Length)
                                                     : 0;
        if (m_Open > 0 && base + distance >= 0)
            m_Position = static_cast<ULONGLONG>(base + distance);
        return m_Position;
    }
    ULONGLONG Tell() const override { return m_Position; }
    const std::u16string& GetName() const override { return m_Name; }

private:
    const std::u16string m_Name;
    const std::vector<BYTE>& m_Head;
    const ULONGLONG m_TailStart;
    const std::vector<BYTE>& m_Tail;
    const ULONGLONG m_Length;
    int m_Open = 0;
    ULONGLONG m_Position = 0;
};

} // namespace

bool _maint_IsSoundPackage(CPkgAccessor& carrier, const std::u16string& name, std::u16string& reasons) {
    CCarrierCheck check;
    CSelfcheck selfcheck(&check);
    selfcheck.Configure(1, kSelfcheckDataCrc, nullptr);
    const bool scanned = check.Scan(selfcheck, carrier);
    selfcheck.FinalizeCheck();
    // With the data check on, a damaged data area does not stop the walk: every recorded error
    // counts here (only the small codes of the digests' reads would not).
    bool sound =
        scanned && check.Packages().size() == 1 && jxtext::EqualsNoCase(check.Packages()[0].name, name);
    for (const ERROR_ENTRY& error : selfcheck.GetErrors())
        sound = sound && error.code <= 0x0FFFFFFF;
    for (const std::u16string& line : selfcheck.DescribeErrors(0))
        reasons += (reasons.empty() ? u"" : u"; ") + line;
    if (!sound && reasons.empty())
        reasons = u"the file does not hold the package " + name + u" alone";
    return sound;
}

void CMaintCopyCheck::Add(const BYTE* data, size_t size) {
    while (size > 0) {
        // Up to the end of the header first: it says where the data area lies.
        size_t take = size;
        if (m_HeadEnd == ~0ULL)
            take = static_cast<size_t>(std::min<ULONGLONG>(size, jxpkg::kHeaderSize - m_At));
        const ULONGLONG from = m_At;
        const ULONGLONG to = from + take;
        const ULONGLONG headEnd = m_HeadEnd == ~0ULL ? jxpkg::kHeaderSize : m_HeadEnd;
        if (from < headEnd && !m_bTooMuch)
            m_Head.insert(m_Head.end(), data, data + (std::min(to, headEnd) - from));
        if (m_DataStart != ~0ULL && from < m_DataEnd && to > m_DataStart) {
            const ULONGLONG begin = std::max(from, m_DataStart);
            m_DataCrc.Update(data + (begin - from), static_cast<size_t>(std::min(to, m_DataEnd) - begin));
        }
        const ULONGLONG tailStart = std::max(m_DataEnd, headEnd);
        if (m_HeadEnd != ~0ULL && to > tailStart) {
            const ULONGLONG begin = std::max(from, tailStart);
            if (m_Tail.size() + (to - begin) > kMaxTail)
                m_bTooMuch = true;
            else
                m_Tail.insert(m_Tail.end(), data + (begin - from), data + take);
        }
        m_At = to;
        data += take;
        size -= take;
        if (m_HeadEnd == ~0ULL && m_At == jxpkg::kHeaderSize)
            _maint_TakeHeader();
    }
    // A copy shorter than a header never reaches _maint_TakeHeader: the walk finds no package.
}

void CMaintCopyCheck::_maint_TakeHeader() {
    const jxpkg::PACKAGE_HEADER header = jxpkg::DecodeHeader(m_Head.data());
    ULONGLONG dataStart = kUnrecognisedHead;
    ULONGLONG dataEnd = kUnrecognisedHead;
    if (jxpkg::IsHeaderRecognised(header)) {
        dataStart = jxpkg::HeaderLengthOf(header.packageWord) + jxpkg::PaddedMetaSize(header.packedMetaSize);
        dataEnd = dataStart + std::min<ULONGLONG>(header.dataSize, ~0ULL - dataStart);
    }
    m_bTooMuch = m_bTooMuch || dataStart > kMaxHead;
    m_DataStart = std::min({dataStart, kMaxHead, m_Length});
    m_DataEnd = std::max(m_DataStart, std::min(dataEnd, m_Length));
    m_HeadEnd = std::min(std::max(m_DataStart, kLayoutLook), m_Length);
    // A data area that begins inside the header's bytes (a header that says so) is summed from there.
    if (m_DataStart < m_At)
        m_DataCrc.Update(m_Head.data() + m_DataStart,
                         static_cast<size_t>(std::min(m_At, m_DataEnd) - m_DataStart));
    // Bytes after a data area that ended inside the header's bytes stay in the head.
}

bool CMaintCopyCheck::IsSound(const std::u16string& name, std::u16string& reasons) const {
    if (m_At != m_Length) {
        reasons = jxtext::Format(u"the copy holds %I64u of the package's %I64u bytes", m_At, m_Length);
        return false;
    }
    if (m_bTooMuch) {
        reasons = u"the copy holds more than the package " + name + u" alone";
        return false;
    }
    const ULONGLONG headEnd = m_HeadEnd == ~0ULL ? m_At : m_HeadEnd;
    CMaintCopyImage image(name, m_Head, std::max(m_DataEnd == ~0ULL ? m_At : m_DataEnd, headEnd), m_Tail,
                          m_Length);
    CCarrierCheck check;
    CSelfcheck selfcheck(&check);
    // The data CRC is the copy's own (below): the walk judges the header, the meta data and the
    // bounds of the data area.
    selfcheck.Configure(1, 0, nullptr);
    const bool scanned = check.Scan(selfcheck, image);
    selfcheck.FinalizeCheck();
    bool sound =
        scanned && check.Packages().size() == 1 && jxtext::EqualsNoCase(check.Packages()[0].name, name);
    std::vector<ERROR_ENTRY> errors = selfcheck.GetErrors();
    if (sound) {
        // The package the walk found must be the one whose data area the copy summed.
        const CCarrierCheck::PACKAGE& package = check.Packages()[0];
        const ULONGLONG end = package.dataStart + package.header.dataSize;
        sound = package.start == 0 && package.dataStart == m_DataStart && end == m_DataEnd;
        if (sound && m_DataCrc.GetResult() != package.header.dataCrc) {
            ERROR_ENTRY error(jxpkg::kErrDataCrc, jxpkg::kDetailDataCrc, m_DataCrc.GetResult(),
                              package.header.dataCrc);
            error.package = package.name;
            errors.push_back(error);
        }
    }
    for (const ERROR_ENTRY& error : errors) {
        // Only the small codes of the digests' reads do not count.
        sound = sound && error.code <= 0x0FFFFFFF;
        reasons += (reasons.empty() ? u"" : u"; ") + CSelfcheck::DescribeError(error);
    }
    if (!sound && reasons.empty())
        reasons = u"the copy does not hold the package " + name + u" alone";
    return sound;
}

} // namespace JxSetup::Data
