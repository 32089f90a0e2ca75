// The header bytes that no CRC covers: the packing and unused fields, and the package's name,
// judged against the names the carrier held before it and against the carrier's list.
#include <algorithm>

#include "jxplat/text.h"
#include "jxvfs/container/CMetaTree.h"
#include "jxvfs/selfcheck/CSelfcheck.h"

using namespace jxpkg;

namespace {

DWORD Lo(ULONGLONG v) {
    return static_cast<DWORD>(v);
}
DWORD Hi(ULONGLONG v) {
    return static_cast<DWORD>(v >> 32);
}

bool _names_Take(std::vector<std::u16string>& names, const std::u16string& name) {
    const auto found = std::find_if(names.begin(), names.end(),
                                    [&](const std::u16string& n) { return jxtext::EqualsNoCase(n, name); });
    if (found == names.end())
        return false;
    names.erase(found);
    return true;
}

} // namespace

bool CSelfcheck::_SelfcheckHeaderFieldsOk(const PACKAGE_HEADER& header) {
    // A method or block size the reader does not know leaves every file unreadable, and no packer
    // writes one: the word was changed.
    if (BlockSizeOf(header.packageWord) < 0) {
        AddError(kErrStructure, kDetailPacking, header.packageWord, 0);
        return false;
    }
    if ((header.packageWord & kWordUnusedMask) != 0 || header.reserved1 != 0 || header.reserved2 != 0) {
        AddError(kErrStructure, kDetailUnused, header.packageWord,
                 header.reserved2 | (static_cast<DWORD>(header.reserved1) << 16));
        return false;
    }
    return true;
}

void CSelfcheck::_SelfcheckCheckName() {
    // The engine finds packages by name: a second one of a name would be mounted under the first's
    // name while the maintenance copy stores only one of them.
    const bool list = jxtext::EqualsNoCase(m_packageName, kCarrierListName);
    const bool twice =
        !list && std::any_of(m_carrierNames.begin(), m_carrierNames.end(),
                             [&](const std::u16string& n) { return jxtext::EqualsNoCase(n, m_packageName); });
    if (twice) {
        AddError(kErrStructure, kDetailDuplicate, Lo(m_packageStart), Hi(m_packageStart));
        return;
    }
    // Once a list was found every package after it must be one it names (a new list names those
    // after it).
    const bool listSeen =
        std::any_of(m_carrierNames.begin(), m_carrierNames.end(),
                    [](const std::u16string& n) { return jxtext::EqualsNoCase(n, kCarrierListName); });
    m_carrierNames.push_back(m_packageName);
    if (!list) {
        if (listSeen && !_names_Take(m_listed, m_packageName))
            AddError(kErrStructure, kDetailUnlisted, Lo(m_packageStart), Hi(m_packageStart));
        return;
    }
    m_isCarrierList = true;
    _SelfcheckCheckListDone(m_packageStart);
    // The list: one top directory of its name holding one empty directory per package.
    CMetaTree tree;
    bool sound = GetMetaData() != nullptr &&
                 tree.Build(GetMetaData(), GetMetaSize(), m_header.rootOffset, nullptr) &&
                 tree.Root().children.size() == 1;
    const META_NODE* top = sound ? &tree.Node(tree.Root().children[0]) : nullptr;
    sound = sound && top->isDirectory && jxtext::EqualsNoCase(top->name, kCarrierListName);
    std::vector<std::u16string> listed;
    for (size_t i = 0; sound && i < top->children.size(); ++i) {
        const META_NODE& entry = tree.Node(top->children[i]);
        sound = entry.isDirectory && entry.children.empty() && !entry.name.empty();
        listed.push_back(entry.name);
    }
    if (!sound) {
        AddError(kErrStructure, kDetailBadList, Lo(m_packageStart), Hi(m_packageStart));
        return;
    }
    m_listed = std::move(listed);
}

void CSelfcheck::_SelfcheckCheckListDone(ULONGLONG offset) {
    if (m_listed.empty())
        return;
    ERROR_ENTRY error(kErrStructure, kDetailListCut, Lo(offset), Hi(offset));
    error.package = kCarrierListName;
    for (const std::u16string& name : m_listed)
        error.subject += (error.subject.empty() ? u"" : u", ") + name;
    m_listed.clear();
    AddErrorRecord(error);
}
