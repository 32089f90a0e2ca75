// What a first installation changed that was not there before the run: when the run fails, the
// engine takes these back, so that the machine is left as it was before (files and folders are
// taken back through the file actions' own records).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "jxplat/winreg.h"

namespace JxSetup::Data {

// A registry key or value that a row of the run wrote.
struct JxUndoRegistryItem {
    HKEY m_Root = nullptr;
    REGSAM m_View = 0;
    std::u16string m_Key;    // the key the run made (m_bKey), or the key of the value
    std::u16string m_Value;  // the value's name
    bool m_bKey = false;     // the key was not there: it goes with everything below it
    bool m_bExisted = false; // the value was there: its type and data come back
    DWORD m_Type = 0;
    std::vector<BYTE> m_Data;
};

struct JxFirstInstallUndo {
    bool m_bActive = false;                     // this run installs a product that was not installed before
    std::vector<JxUndoRegistryItem> m_Registry; // in the order of the writes
    std::u16string m_MaintenanceDir;            // the maintenance folder the run made; "" when it was there
    bool m_bSettingsExisted = true;             // the product's settings key was there before the run
    bool m_bUninstallEntryExisted = true;
    std::vector<std::u16string> m_Services; // services the run registered where none of the name was
    // Links the run made where none was: the shell folder and the link's name relative to it.
    std::vector<std::pair<std::u16string, std::u16string>> m_Shortcuts;
    // The setup service's program the run copied where none was, and the highest level of its
    // folder that the run made for it ("" when the folder was there).
    std::u16string m_SetupServiceProgram;
    std::u16string m_SetupServiceFolder;
};

} // namespace JxSetup::Data
