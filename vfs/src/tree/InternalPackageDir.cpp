#include "jxvfs/InternalPackageDir.h"

#include "jxplat/text.h"
#include "jxvfs/InternalPackageFile.h"

// ASCII is folded inline (Fold), since every lookup compares names; the rest as _wcsicmp folds it.
char16_t PackageNameLess::FoldOther(char16_t c) {
    return jxtext::ToLowerChar(c);
}

bool PackageNameLess::operator()(std::u16string_view a, std::u16string_view b) const {
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        // Names of one directory mostly share their first characters: equal ones need no folding.
        if (a[i] == b[i])
            continue;
        const char16_t x = Fold(a[i]);
        const char16_t y = Fold(b[i]);
        if (x != y)
            return x < y;
    }
    return a.size() < b.size();
}

bool PackageNameLess::Equivalent(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && Fold(a[i]) != Fold(b[i]))
            return false;
    return true;
}

InternalPackageDir::~InternalPackageDir() {
    delete m_index.load();
}

bool InternalPackageDir::IsRoot() const {
    return !m_treeLink.lock() && !m_packageLink.lock();
}

bool InternalPackageDir::IsPackage() const {
    return !m_treeLink.lock() && m_packageLink.lock();
}

bool InternalPackageDir::SetEnabled(bool enabled) {
    for (auto& [name, child] : m_children)
        child->SetEnabled(enabled);
    return IsDisabled();
}

// The end is the hint of each insertion: a package lists a directory's children in name order, so
// each new one goes last without a search; one out of that order costs the map's usual search.
std::shared_ptr<InternalPackageDir>
InternalPackageDir::AddDirectory(const std::shared_ptr<InternalPackageDir>& directory) {
    const size_t before = m_children.size();
    auto where = m_children.emplace_hint(m_children.end(), directory->GetName(), directory);
    if (m_children.size() != before) {
        _tree_Indexed(*where);
        return directory;
    }
    return where->second->IsDirectory() ? std::static_pointer_cast<InternalPackageDir>(where->second)
                                        : nullptr;
}

bool InternalPackageDir::AddFile(const std::shared_ptr<InternalPackageFile>& file, int scanMode) {
    const size_t before = m_children.size();
    auto where = m_children.emplace_hint(m_children.end(), file->GetName(), file);
    if (m_children.size() != before) {
        _tree_Indexed(*where);
        return true;
    }
    const auto& present = where->second;
    if (!present->IsFile())
        return false;
    const bool replace =
        scanMode == 2 ||
        (scanMode == 0 && static_cast<const InternalPackageFile&>(*present).IsOlderThanFile(file.get()));
    if (!replace)
        return false;
    // The key keeps the text the first child was added under; it viewed that child's name, which
    // goes with the child, so it now views the new child's name when that is the same text, else a
    // copy the directory keeps. The element keeps its place, so the index still holds it. The copy
    // and its room are made first: nothing may throw while the element is out of the map.
    std::unique_ptr<const std::u16string> kept;
    if (where->first != file->GetName()) {
        kept = std::make_unique<const std::u16string>(where->first);
        m_replacedNames.reserve(m_replacedNames.size() + 1);
    }
    auto node = m_children.extract(where);
    if (kept) {
        m_replacedNames.push_back(std::move(kept));
        node.key() = *m_replacedNames.back();
    } else {
        node.key() = file->GetName();
    }
    node.mapped() = file;
    m_children.insert(std::move(node));
    return true;
}

std::shared_ptr<InternalPackageObjBase> InternalPackageDir::FindChild(std::u16string_view name) const {
    if (const CPackageChildIndex* index = _tree_Index()) {
        const auto* found = index->Find(name);
        return found ? found->second : nullptr;
    }
    auto found = m_children.find(name);
    return found == m_children.end() ? nullptr : found->second;
}

bool InternalPackageDir::RemoveChild(std::u16string_view name) {
    auto found = m_children.find(name);
    if (found == m_children.end())
        return false;
    if (CPackageChildIndex* index = m_index.load(std::memory_order_relaxed))
        index->Remove(*found);
    m_children.erase(found);
    return true;
}

const CPackageChildIndex* InternalPackageDir::_tree_Index() const {
    CPackageChildIndex* index = m_index.load(std::memory_order_acquire);
    if (index || m_children.size() < kIndexFrom)
        return index;
    auto made = std::make_unique<CPackageChildIndex>();
    made->Reserve(m_children.size());
    for (const auto& child : m_children)
        made->Add(child);
    // A lookup beside this one may have made it first: its index stays, this one goes.
    if (m_index.compare_exchange_strong(index, made.get(), std::memory_order_acq_rel))
        return made.release();
    return index;
}

// Children change only while nothing looks them up: the index, once made, follows each change.
void InternalPackageDir::_tree_Indexed(const PackageChildMap::value_type& child) {
    if (CPackageChildIndex* index = m_index.load(std::memory_order_relaxed))
        index->Add(child);
}
