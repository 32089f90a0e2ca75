/*
 * Shared behaviour of package tree entries: a disabled flag, paths built by walking parent links
 * up to the top, sizes split into 32-bit halves, tag lookup, and finding the owning package by
 * following package links to their end. The parent and package are weak pointers set by SetLinks,
 * so GetParent and GetPackage give null once those objects are gone. GetFullPath and
 * GetOwningPackage call shared_from_this, so the entry must be owned by a shared_ptr.
 */
#include "jxvfs/InternalPackageObjBase.h"

#include "jxvfs/InternalPackage.h"

InternalPackageObjBase::~InternalPackageObjBase() = default;

// Returns the previous disabled state, not the new one.
bool InternalPackageObjBase::SetEnabled(bool enabled) {
    const bool wasDisabled = IsDisabled();
    if (enabled)
        m_flags &= ~kDisabledFlag;
    else
        m_flags |= kDisabledFlag;
    return wasDisabled;
}

std::u16string InternalPackageObjBase::GetFullPath(bool inPackage) const {
    // A package's own path is its name under "\..\".
    if (IsPackage())
        return u"\\..\\" + m_name;
    // Names from the top down along the tree links; the merged root's empty name gives the leading "\".
    std::vector<std::shared_ptr<const InternalPackageObjBase>> chain;
    chain.push_back(shared_from_this());
    while (auto parent = chain.back()->GetParentShared())
        chain.push_back(parent);
    std::u16string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (it != chain.rbegin())
            path += u'\\';
        path += (*it)->GetName();
    }
    if (path.empty())
        path = u"\\";
    if (inPackage) {
        // Example: the entry at "\a\b" in a package named "p" gives "\..\p\a\b". Without an owning
        // package, the plain path is returned.
        if (auto package = GetOwningPackage())
            return u"\\..\\" + package->GetName() + path;
    }
    return path;
}

// Example: a size of 0x100000010 puts 1 in *high and returns 16.
DWORD InternalPackageObjBase::GetSize(DWORD* high) const {
    const ULONGLONG size = GetSize64();
    if (high)
        *high = static_cast<DWORD>(size >> 32);
    return static_cast<DWORD>(size);
}

void InternalPackageObjBase::GetFileTime(FILETIME* time) const {
    if (time)
        *time = FILETIME{};
}

InternalPackageDir* InternalPackageObjBase::GetParent() const {
    return m_treeLink.lock().get();
}

InternalPackageDir* InternalPackageObjBase::GetPackage() const {
    return m_packageLink.lock().get();
}

void InternalPackageObjBase::AddTaggedValues(const META_NODE& node) {
    m_tags = CPackedTags(node.tags);
    ApplyMetaData(node);
}

// An integer tag returns its value; any other tag returns a pointer to its bytes as an integer. An
// unknown key gives 0, with a length of 0.
ULONG_PTR InternalPackageObjBase::GetTaggedValue(BYTE key, DWORD* length) const {
    PACKED_TAG tag;
    if (!m_tags.Find(key, &tag)) {
        if (length)
            *length = 0;
        return 0;
    }
    if (length)
        *length = tag.length;
    return tag.IsInteger() ? tag.value : reinterpret_cast<ULONG_PTR>(tag.bytes);
}

void InternalPackageObjBase::SetLinks(const std::shared_ptr<InternalPackageDir>& packageLink,
                                      const std::shared_ptr<InternalPackageDir>& treeLink) {
    m_packageLink = packageLink;
    m_treeLink = treeLink;
}

std::shared_ptr<InternalPackage> InternalPackageObjBase::GetOwningPackage() const {
    std::shared_ptr<const InternalPackageObjBase> top = shared_from_this();
    while (auto up = top->GetPackageLinkShared())
        top = up;
    if (!top->IsPackage())
        return nullptr;
    // Gives null when the top entry reports being a package but is not an InternalPackage.
    return std::const_pointer_cast<InternalPackage>(std::dynamic_pointer_cast<const InternalPackage>(top));
}
