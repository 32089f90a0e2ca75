// The product's maintenance folder: where the engine keeps its copy for later runs.
#include "jxsetupdata/JxData.h"
#include "jxsetupdata/JxFile.h"
#include "jxsetupdata/JxOwnedFolders.h"

namespace JxSetup::Data {

void JxData::GetMaintenanceDir(std::u16string& folder) {
    CJxDataLock lock(*this);
    const std::u16string standard =
        JxFile::CombinePath(ExpandProperties(u"[CommonAppDataFolder]\\Tolvane\\Setups"), GetProductId());
    // A set and fully resolved "_MaintenanceDir" replaces the default folder where it is the
    // product's or new; a folder of someone else (the user's, the system's, the install folder)
    // never receives the copy: the default folder does.
    const std::u16string configured = GetPropertyValue(u"_MaintenanceDir");
    if (!configured.empty() && configured.find(u'[') == std::u16string::npos) {
        if (UseFolderForWriting(*this, u"_MaintenanceDir", configured, u"lib",
                                u"JxSetup::Data::JxData::GetMaintenanceDir")) {
            // The run keeps it as the product's also once the uninstallation removed the entry that
            // recorded it.
            RecordRunOwnFolder(*this, configured);
            folder = configured;
            return;
        }
        // Once is enough: later asks of this run get the default folder without a second warning.
        GetLog()->Log(LP_WARNING, u"lib", u"JxSetup::Data::JxData::GetMaintenanceDir",
                      u"The maintenance folder %s is used instead.", standard.c_str());
        SetProperty(u"_MaintenanceDir", u"", 1);
    }
    folder = standard;
}

} // namespace JxSetup::Data
