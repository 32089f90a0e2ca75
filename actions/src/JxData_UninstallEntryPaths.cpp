// Checks of the ids and folders that the uninstall entry's clean-up puts into paths.
#include "JxData_UninstallEntry.h"

#include <vector>

#include "jxbase/guards.h"
#include "jxplat/text.h"

namespace JxSetup::Data {

// The id is appended unchecked; ControlPanelDeleteMSISettings validates it with _cpl_IsGuidId
// before calling this.
std::u16string _cpl_EntryKey(const std::u16string& productId) {
    return std::u16string(kUninstallKey) + u"\\" + productId;
}

bool _cpl_IsGuidId(JxLog* log, const WCHAR* context, const std::u16string& id) {
    const bool safe = IsGuidFormId(id);
    if (!safe)
        log->Log(LP_WARNING, kUninstallModule, context, u"Product id %s is not in GUID form. Skipped.",
                 id.c_str());
    return safe;
}

std::u16string _cpl_SourceFolderBase(const std::u16string& folder, const std::u16string& commonAppData,
                                     const std::u16string& windows, const std::u16string& productCode) {
    if (!IsResolvedFolder(folder))
        return {};
    // An empty CommonAppData or Windows folder yields an empty base, which is skipped, so
    // "\Tolvane" alone never becomes a base.
    for (const std::u16string& base : {commonAppData.empty() ? u"" : commonAppData + u"\\Tolvane",
                                       windows.empty() ? u"" : windows + u"\\Installer"})
        if (!base.empty() && IsFolderBelow(folder, base))
            return base;
    // A folder of the path named after the product code.
    if (productCode.empty())
        return {};
    // The code must fill a whole path segment, matched without case. Example: folder
    // "C:\Cache\{ABC}\Sub" matches at 9, end is 14, and the result is "C:\Cache\{ABC}". A match
    // embedded in a longer segment moves the search one character on.
    for (size_t at = 0; (at = jxtext::FindNoCase(folder, productCode, at)) != std::u16string::npos; ++at) {
        const size_t end = at + productCode.size();
        // A match at index 0 never counts, so a folder beginning with the code is rejected.
        const bool startsPart = at > 0 && (folder[at - 1] == u'\\' || folder[at - 1] == u'/');
        const bool endsPart = end == folder.size() || folder[end] == u'\\' || folder[end] == u'/';
        if (startsPart && endsPart)
            return folder.substr(0, end);
    }
    return {};
}

} // namespace JxSetup::Data
