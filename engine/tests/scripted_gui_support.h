// The tests' scripted GUI module bound to a data object: the module answers message boxes and pages
// from a script and writes what it was asked to "gui-journal.txt" in the machine root.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "jxplat/machine.h"
#include "jxsetupdata/IJxExternalGUI.h"
#include "jxsetupdata/JxData.h"
#include "jxtest/run_program.h"

namespace jxguitest {

class CScriptedGui {
public:
    // Writes the script to scriptPath, loads the module and binds its GUI object to the data object.
    CScriptedGui(JxSetup::Data::JxData& data, const std::string& scriptPath, const std::string& script)
        : m_Data(data) {
        std::ofstream(scriptPath) << script;
        setenv("JX_GUI_SCRIPT", scriptPath.c_str(), 1);
        m_Module = LoadLibraryW(jxplat::HostToWindowsPath(jxtest::BuildDir() + "/tests/gui/gui.dll").c_str());
        EXPECT_NE(m_Module, nullptr);
        auto create = m_Module ? reinterpret_cast<CreateExternalGUIObjectFn>(
                                     GetProcAddress(m_Module, "CreateExternalGUIObject"))
                               : nullptr;
        EXPECT_NE(create, nullptr);
        m_Gui = create ? create() : nullptr;
        EXPECT_NE(m_Gui, nullptr);
        if (m_Gui) {
            m_Gui->Initialize(&m_Data, nullptr, false);
            m_Data.SetGui(m_Gui);
        }
    }
    ~CScriptedGui() {
        m_Data.UnbindGui();
        if (m_Gui)
            m_Gui->Release();
        if (m_Module)
            FreeLibrary(m_Module);
        unsetenv("JX_GUI_SCRIPT");
    }
    CScriptedGui(const CScriptedGui&) = delete;
    CScriptedGui& operator=(const CScriptedGui&) = delete;

    IJxExternalGUI* Gui() const { return m_Gui; }

private:
    JxSetup::Data::JxData& m_Data;
    HMODULE m_Module = nullptr;
    IJxExternalGUI* m_Gui = nullptr;
};

} // namespace jxguitest
