// A product with services for the service-action tests: one feature "Core" whose component puts
// the test service program (svcreg.exe) into C:\Program Files\Jx, and the definition that
// registers and unregisters its services.
#pragma once

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/machine.h"
#include "jxplat/text.h"
#include "jxsetupdata/JxData.h"
#include "jxtest/log_capture.h"
#include "jxtest/machine_root.h"

namespace jxsvctest {

using namespace JxSetup::Data;

// Both folders end in a backslash, so a file name appended with + is a full path, as in
// kInstallDir + u"svcreg.exe". WriteDefinition writes setup.jxsetup into kAppDir, and INSTALLDIR
// in the definition names the same folder as kInstallDir.
inline const std::u16string kAppDir = u"C:\\SetupSource\\";
inline const std::u16string kInstallDir = u"C:\\Program Files\\Jx\\";

using jxtest::CLogCapture;

// Copies a host file to a Windows path of the machine.
inline void PlaceFile(const std::string& hostSource, const std::u16string& windowsTarget) {
    // The Windows path is mapped to the host path below the machine root. Missing parent folders
    // are made first, and overwrite_existing lets a test place the same file again.
    const std::string target = jxplat::WindowsToHostPath(windowsTarget);
    std::filesystem::create_directories(std::filesystem::path(target).parent_path());
    std::filesystem::copy_file(hostSource, target, std::filesystem::copy_options::overwrite_existing);
}

// The bytes go out in binary mode, unchanged, so the UTF-16 definition and the fake programs reach
// the disk exactly as built.
inline void WriteText(const std::u16string& windowsPath, const std::string& text) {
    const std::string target = jxplat::WindowsToHostPath(windowsPath);
    std::filesystem::create_directories(std::filesystem::path(target).parent_path());
    std::ofstream(target, std::ios::binary) << text;
}

// BuildDir is JX_TEST_BINARY_DIR, or "." when that variable is unset.
inline std::string SvcRegHostPath() {
    return jxtest::BuildDir() + "/tests/programs/svcreg.exe";
}

// The definition with the given service rows (XML of SetupRegisterService and
// SetupUnRegisterService elements), written UTF-16LE into the definition folder.
inline void WriteDefinition(const std::string& registerRows, const std::string& unregisterRows) {
    // The rows are pasted verbatim between the SetupRegisterServices and SetupUnRegisterServices
    // tags, so an empty string gives an empty list. All three files belong to component {C1} of
    // feature Core.
    const std::string xml = R"(<?xml version="1.0" encoding="UTF-16"?>
<Setup productid="{11111111-2222-3333-4444-555555555555}" productname="Jx Test" version="1.0.0.0">
  <SetupFeatures>
    <SetupFeature name="Core">
      <SetupComponents>
        <SetupComponent id="{C1}" destinationdir="[INSTALLDIR]" installmode="custom"/>
      </SetupComponents>
    </SetupFeature>
  </SetupFeatures>
  <SetupProperties>
    <SetupProperty name="INSTALLDIR" value="C:\Program Files\Jx\"/>
    <SetupProperty name="PRODUCTNAME" value="Jx Test"/>
    <SetupProperty name="MSG_ERR_INSTALLSERVICE" value="The service could not be installed."/>
  </SetupProperties>
  <SetupFiles>
    <SetupFile name="svcreg.exe" featurename="Core" componentid="{C1}" copymode="bycrc"/>
    <SetupFile name="broken.exe" featurename="Core" componentid="{C1}" copymode="bycrc"/>
    <SetupFile name="failing.exe" featurename="Core" componentid="{C1}" copymode="bycrc"/>
  </SetupFiles>
  <SetupRegisterServices>)" +
                            registerRows +
                            R"(</SetupRegisterServices>
  <SetupUnRegisterServices>)" +
                            unregisterRows +
                            R"(</SetupUnRegisterServices>
</Setup>
)";
    // A little-endian byte order mark comes first, then each UTF-16 unit low byte first, so 'S'
    // (0x0053) becomes 53 00, as the encoding="UTF-16" declaration needs.
    const std::u16string text = jxtext::W(xml);
    std::string bytes("\xFF\xFE", 2);
    for (char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    WriteText(kAppDir + u"setup.jxsetup", bytes);
}

// A register row of svcreg.exe for the service name.
inline std::string RegisterRow(const std::string& name, const std::string& extra = "",
                               const std::string& file = "svcreg.exe") {
    // `extra` is raw attribute text placed after the argument, before "/>". For RegisterRow("A")
    // the row is <SetupRegisterService name="A" featurename="Core" componentid="{C1}"
    // file="svcreg.exe" argument="/regserver A" />. `file` may name broken.exe or failing.exe from
    // the definition's file list.
    return "<SetupRegisterService name=\"" + name + "\" featurename=\"Core\" componentid=\"{C1}\" file=\"" +
           file + "\" argument=\"/regserver " + name + "\" " + extra + "/>\n";
}

// Unlike RegisterRow, the file here is always svcreg.exe, run with "/unregserver <name>".
inline std::string UnregisterRow(const std::string& name, const std::string& extra = "") {
    return "<SetupUnRegisterService name=\"" + name +
           "\" featurename=\"Core\" componentid=\"{C1}\" file=\"svcreg.exe\" argument=\"/unregserver " +
           name + "\" " + extra + "/>\n";
}

// The installed program files: svcreg.exe, a "broken.exe" that is no program and a "failing.exe"
// that registers nothing and ends with 5.
inline void InstallProgramFiles() {
    // InstallProgramFiles must run after a machine root is selected, because each Windows path
    // maps below it.
    PlaceFile(SvcRegHostPath(), kInstallDir + u"svcreg.exe");
    WriteText(kInstallDir + u"broken.exe", "this is not a program");
    WriteText(kInstallDir + u"failing.exe", "#!/bin/sh\nexit 5\n");
}

// Core is listed as absent and to be installed, its name wrapped in $ as these feature lists
// expect.
inline void MakeInstallRun(JxData& data) {
    data.m_SequenceData.m_bInstallModeInstall = true;
    data.SetProperty(u"InstallMode", u"Install", 1);
    data.SetProperty(u"FeatureStateAbsent", u"$Core$", 1);
    data.SetProperty(u"FeatureActionInstall", u"$Core$", 1);
}

// The install lists are emptied and m_bInstallModeInstall is cleared, so only the uninstall lists
// name Core, even in a JxData that went through MakeInstallRun first.
inline void MakeUninstallRun(JxData& data) {
    data.m_SequenceData.m_bInstallModeInstall = false;
    data.m_SequenceData.m_bInstallModeUninstall = true;
    data.SetProperty(u"InstallMode", u"Uninstall", 1);
    data.SetProperty(u"FeatureStateAbsent", u"", 1);
    data.SetProperty(u"FeatureActionInstall", u"", 1);
    data.SetProperty(u"FeatureStateInstalled", u"$Core$", 1);
    data.SetProperty(u"FeatureActionRemove", u"$Core$", 1);
}

inline JxSequenceAction SelfRegServiceAction() {
    return JxSequenceAction(u"SelfRegService", u"[AT_SELFREGSERVICE]", 0x1bb);
}

inline JxSequenceAction SelfUnRegServiceAction() {
    return JxSequenceAction(u"SelfUnRegService", u"[AT_SELFUNREGSERVICE]", 0x1de);
}

// For example, ServiceKey(u"A") gives SYSTEM\CurrentControlSet\Services\A, relative to whatever
// root key the caller opens.
inline std::u16string ServiceKey(const std::u16string& name) {
    return u"SYSTEM\\CurrentControlSet\\Services\\" + name;
}

} // namespace jxsvctest
