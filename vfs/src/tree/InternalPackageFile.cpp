/*
 * A file entry of a package tree. Create builds it from a metadata node: it takes the node's size,
 * checksum, tags, time and attributes, and places its data at the package's data start plus the
 * node's offset. Hash and version queries read the tags kept from that node. OpenStream gives each
 * stream a shared owner of the entry, so an entry must live in a shared_ptr, which is why Create
 * builds it through make_shared. Time comparisons treat a FILETIME as one 64-bit count.
 */
#include "jxvfs/InternalPackageFile.h"

#include "jxvfs/IPackedFileStream.h"

InternalPackageFile::InternalPackageFile(CreateKey, std::u16string name, DWORD packageWord,
                                         std::shared_ptr<CPkgAccessor> carrier)
    : InternalPackageObjBase(std::move(name)), m_carrier(std::move(carrier)), m_packageWord(packageWord) {}

std::shared_ptr<InternalPackageFile> InternalPackageFile::Create(const META_NODE& node, DWORD packageWord,
                                                                 ULONGLONG dataStart,
                                                                 std::shared_ptr<CPkgAccessor> carrier) {
    auto file =
        std::make_shared<InternalPackageFile>(CreateKey(), node.name, packageWord, std::move(carrier));
    file->m_size = node.size;
    file->m_checksum = node.checksum;
    // Example: a data start of 4096 and a node offset of 100 give a data position of 4196, which
    // is where block 0 begins.
    file->m_dataPosition = dataStart + node.dataOffset;
    // AddTaggedValues stores the tags and then calls ApplyMetaData, which sets the time and
    // attributes.
    file->AddTaggedValues(node);
    return file;
}

InternalPackageFile::~InternalPackageFile() {
    // Only a table that still exists is freed, so a file that was never read does not take the
    // block cache's lock here.
    if (!m_blockTable.empty())
        _blocks_FreeTable();
}

void InternalPackageFile::ApplyMetaData(const META_NODE& node) {
    m_time = node.lastWrite;
    m_attributes = node.attributes;
}

void InternalPackageFile::GetFileTime(FILETIME* time) const {
    if (time)
        *time = m_time;
}

IPackedFileStream* InternalPackageFile::OpenStream(DWORD mode) {
    // shared_from_this needs the entry to be owned by a shared_ptr, and the stream holds that
    // owner. The caller releases the returned stream.
    return new IPackedFileStream(std::static_pointer_cast<InternalPackageFile>(shared_from_this()), mode);
}

std::u16string InternalPackageFile::GetHashText() const {
    BYTE digest[32];
    // Gives an empty string when the tags hold no digest.
    return GetHashDigest(digest) ? jxpkg::DigestText(digest) : std::u16string();
}

bool InternalPackageFile::GetHashDigest(BYTE digest[32]) const {
    return m_tags.HashDigest(digest);
}

void InternalPackageFile::GetVersionWords(WORD* first, WORD* second, WORD* third, WORD* fourth) const {
    // Zeroed first, so any word that VersionWords does not fill reads as 0.
    WORD words[4] = {};
    m_tags.VersionWords(words);
    // Null outputs are skipped, so a caller can ask for only some of the words.
    WORD* out[4] = {first, second, third, fourth};
    for (int i = 0; i < 4; ++i)
        if (out[i])
            *out[i] = words[i];
}

std::u16string InternalPackageFile::GetVersionString() const {
    WORD words[4] = {};
    m_tags.VersionWords(words);
    return jxpkg::VersionText(words);
}

bool InternalPackageFile::IsOlderThan(const FILETIME* time) const {
    // A missing time never counts as newer.
    if (!time)
        return false;
    // The high word is shifted up 32 bits and the low word is or'd in. Example: high 1 and low 5
    // give 4294967301, so comparing these counts orders the times.
    const ULONGLONG mine = (static_cast<ULONGLONG>(m_time.dwHighDateTime) << 32) | m_time.dwLowDateTime;
    const ULONGLONG theirs = (static_cast<ULONGLONG>(time->dwHighDateTime) << 32) | time->dwLowDateTime;
    return mine < theirs;
}

bool InternalPackageFile::IsOlderThanFile(const InternalPackageObjBase* other) const {
    // A null entry or one that is not a file never makes this entry older.
    if (!other || !other->IsFile())
        return false;
    FILETIME theirs{};
    other->GetFileTime(&theirs);
    return IsOlderThan(&theirs);
}
