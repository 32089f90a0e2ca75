// A directory of the package tree: its children by name, ordered and matched ignoring case as
// _wcsicmp does (lower-case comparison), so two children of a directory never have names that
// compare equal.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

#include "jxvfs/InternalPackageObjBase.h"
#include "jxvfs/PackageChildIndex.h"

class InternalPackageFile;

struct PackageNameLess {
    bool operator()(std::u16string_view a, std::u16string_view b) const;
    using is_transparent = void;
    // The character as the order compares it (lower case, as _wcsicmp).
    static char16_t Fold(char16_t c) { return c < 0x80 ? FoldAscii(c) : FoldOther(c); }
    // Neither name orders before the other: the same length and the same folded characters.
    static bool Equivalent(std::u16string_view a, std::u16string_view b);

private:
    static char16_t FoldAscii(char16_t c) {
        return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
    }
    static char16_t FoldOther(char16_t c);
};

// A child's key is a view of the child's own name (or, after a clash replaced the child, of the
// name it was first added under): a tree holds each name once.
using PackageChildMap =
    std::map<std::u16string_view, std::shared_ptr<InternalPackageObjBase>, PackageNameLess>;
static_assert(std::is_same_v<PackageChildMap::value_type, CPackageChildIndex::Entry>);

class InternalPackageDir : public InternalPackageObjBase {
public:
    explicit InternalPackageDir(std::u16string name) : InternalPackageObjBase(std::move(name)) {}
    ~InternalPackageDir() override;

    bool IsDirectory() const override { return true; }
    bool IsRoot() const override;
    bool IsPackage() const override;
    bool SetEnabled(bool enabled) override;
    DWORD GetFileAttributes() const override { return FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY; }
    ULONGLONG GetSize64() const override { return m_children.size(); }

    // Inserts the directory: returns it, or the present directory of that name (the new one is
    // not inserted), or null when a file has that name.
    std::shared_ptr<InternalPackageDir> AddDirectory(const std::shared_ptr<InternalPackageDir>& directory);
    // Inserts the file by the clash rule of the scan mode: true when it was inserted or replaced a
    // present file, false when the present entry stays (a directory of that name always stays).
    //   mode 0: replaces a present file only when that one's last-write time is strictly earlier;
    //   mode 1: keeps the present file;  mode 2: replaces the present file.
    bool AddFile(const std::shared_ptr<InternalPackageFile>& file, int scanMode);
    std::shared_ptr<InternalPackageObjBase> FindChild(std::u16string_view name) const;
    bool RemoveChild(std::u16string_view name);
    const PackageChildMap& GetChildren() const { return m_children; }

protected:
    // A directory of this many children and more finds a child through a hash index, made at its
    // first lookup (so a directory that is only enumerated, as a package's own tree mostly is, has
    // none); smaller ones search the map, which is as quick for them and costs no memory.
    static constexpr size_t kIndexFrom = 32;

    const CPackageChildIndex* _tree_Index() const;
    void _tree_Indexed(const PackageChildMap::value_type& child);

    PackageChildMap m_children;
    // Made by a lookup, which may run beside other lookups: published once, by exchange.
    mutable std::atomic<CPackageChildIndex*> m_index{nullptr};
    // Names that keys still view after the children that held them were replaced.
    std::vector<std::unique_ptr<const std::u16string>> m_replacedNames;
};
