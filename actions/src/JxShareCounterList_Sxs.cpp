// The side-by-side counters of the shared-component list: how many installed products (this one
// included) declare each counter name, kept as DWORD values below HKEY_LOCAL_MACHINE
// "SOFTWARE\TOLVANE" (the process's registry view).
#include "jxsetupdata/JxShareCounterList.h"

#include <algorithm>

#include "jxbase/ServiceController.h"
#include "jxbase/files.h"
#include "jxbase/reg.h"
#include "jxsetupdata/JxFile.h"
#include "jxsetupdata/JxLog.h"

namespace JxSetup::Data {
namespace {

// Module tag passed as the second argument of every log call in this file.
constexpr const WCHAR* kModule = u"lib";
// Subkey below HKEY_LOCAL_MACHINE holding one DWORD value per counter name; every registry call
// here passes it with a trailing 0.
constexpr const WCHAR* kSxsKey = u"SOFTWARE\\TOLVANE";

// The counter names of a product: its list split at ","; an empty name would address the key's
// default value and is no counter. Names are taken as written (not trimmed).
std::vector<std::u16string> _sxs_CounterNames(const JxProductCode& product) {
    // For a list "core,,ui" Split yields "core", "", "ui", and only "core" and "ui" are returned.
    // A name listed twice is returned twice.
    std::vector<std::u16string> names;
    for (std::u16string& name : jxtext::Split(product.sxssharecounter, u','))
        if (!name.empty())
            names.push_back(std::move(name));
    return names;
}

// The comparison ignores case, so "uninstall" and "UNINSTALL" match too. Every other mode, the
// empty one included, takes the install path in the methods below.
bool _sxs_IsUninstall(const std::u16string& installMode) {
    return jxtext::EqualsNoCase(installMode, u"Uninstall");
}

} // namespace

// A product counts as installed only if three checks pass in this order: its service is
// registered, the registry value it names holds a folder, and that folder exists. Any failed check
// returns false. Log lines use InitSxsShareCounter's context because that method is the caller.
bool JxShareCounterList::_sxs_IsInstalled(const JxProductCode& product) {
    const WCHAR* context = u"JxSetup::Data::JxShareCounterList::InitSxsShareCounter";
    JxLog* log = Instance();
    // An empty service name returns false without querying the service controller.
    if (product.servicename.empty() || !ServiceController::IsRegistered(product.servicename.c_str(), nullptr))
        return false;
    log->Log(LP_INFO, kModule, context, u"Found installed SXS Product (%s) by service (%s)",
             product.name.c_str(), product.servicename.c_str());
    // The hive name, key and value name are all needed. Without one of them the folder cannot be
    // looked up.
    if (product.installdirhk.empty() || product.installdirkey.empty() || product.installdirsubkey.empty()) {
        log->Log(LP_WARNING, kModule, context, u"Invalid search options. Product identification failed.");
        return false;
    }
    // The default u"" makes a missing value read as an empty string, and the next check handles
    // that case.
    const std::u16string folder =
        CReg::GetStringFromRegistry(GetRegistryRootFromName(product.installdirhk),
                                    product.installdirkey.c_str(), product.installdirsubkey.c_str(), u"", 0);
    if (folder.empty()) {
        log->Log(LP_INFO, kModule, context, u"%s\\%s => %s not found. Product is not installed.",
                 product.installdirhk.c_str(), product.installdirkey.c_str(),
                 product.installdirsubkey.c_str());
        return false;
    }
    // A folder value usually ends in a backslash, which a file search does not find.
    if (!FileExists(JxFile::RemoveTrailingBackslash(folder))) {
        log->Log(LP_INFO, kModule, context, u"File %s not found. Product is not installed", folder.c_str());
        return false;
    }
    log->Log(LP_INFO, kModule, context, u"File %s found. Product is installed.", folder.c_str());
    return true;
}

// Rebuilds all counter state on every call. It must run before GetSxsShareCountResult,
// GetSxsNamesToSave and SaveSxsShareCounter, because each of them does nothing useful while
// m_bSxsInitialized is false.
void JxShareCounterList::InitSxsShareCounter(const std::vector<JxProductCode>& products,
                                             const std::u16string& productId) {
    const WCHAR* context = u"JxSetup::Data::JxShareCounterList::InitSxsShareCounter";
    JxLog* log = Instance();
    log->Log(LOG_BEGIN, kModule, context, u"ProductId: %s", productId.c_str());
    // The copy is kept because GetSxsNamesToSave falls back to these products' names.
    m_SxsProducts = products;
    m_SxsCounters.clear();
    // This flag becomes true only when at least one product is counted.
    m_bSxsInitialized = false;
    for (const JxProductCode& product : m_SxsProducts) {
        bool counted = _sxs_IsInstalled(product);
        // A product is matched by guid only when it was not already found installed, so it is
        // never counted twice. Example: this product plus one other installed product, both
        // declaring "core", gives core = 2.
        if (!counted && jxtext::EqualsNoCase(product.guid, productId)) {
            log->Log(LP_INFO, kModule, context, u"Identified myself %s.", product.guid.c_str());
            counted = true;
        }
        if (!counted)
            continue;
        m_bSxsInitialized = true;
        for (const std::u16string& name : _sxs_CounterNames(product)) {
            // operator[] inserts 0 first, so the first product to declare a name sets it to 1.
            const int32_t count = ++m_SxsCounters[name];
            log->Log(LP_INFO, kModule, context, u"%s: %d", name.c_str(), static_cast<int>(count));
        }
    }
    log->Log(LOG_END, kModule, context, u"");
}

// Returns true when not initialized and in any mode other than uninstall. On uninstall it returns
// true only for a known counter below 2. Example: 1 gives true, 2 gives false, and an unknown name
// gives false.
bool JxShareCounterList::GetSxsShareCountResult(const std::u16string& name,
                                                const std::u16string& installMode) {
    const WCHAR* context = u"JxSetup::Data::JxShareCounterList::GetSxsShareCountResult";
    JxLog* log = Instance();
    log->Log(LOG_BEGIN, kModule, context, u"ShareCounterName: %s, InstallMode: %s", name.c_str(),
             installMode.c_str());
    bool result = true;
    if (!m_bSxsInitialized) {
        log->Log(LP_WARNING, kModule, context, u"SXS is not initialized.");
    } else if (_sxs_IsUninstall(installMode)) {
        const auto found = m_SxsCounters.find(name);
        if (found == m_SxsCounters.end()) {
            log->Log(LP_INFO, kModule, context, u"ShareCounter %s not found.", name.c_str());
            result = false;
        } else {
            log->Log(LP_INFO, kModule, context, u"ShareCounter %s found with value: %d", name.c_str(),
                     static_cast<int>(found->second));
            // The last product that declares the counter removes what it counts.
            result = found->second < 2;
        }
    }
    log->Log(LOG_END, kModule, context, u"%s", result ? u"true" : u"false");
    return result;
}

// Returns the counted names in map order. Only if the map is empty (the counted products declared
// none) does it list the names of every product passed to Init, counted or not, with any
// duplicates.
std::vector<std::u16string> JxShareCounterList::GetSxsNamesToSave() const {
    std::vector<std::u16string> names;
    if (!m_bSxsInitialized)
        return names;
    for (const auto& [name, count] : m_SxsCounters)
        names.push_back(name);
    if (!names.empty())
        return names;
    for (const JxProductCode& product : m_SxsProducts)
        for (std::u16string& name : _sxs_CounterNames(product))
            names.push_back(std::move(name));
    return names;
}

// Writes the expected counters to the registry. It does nothing unless InitSxsShareCounter found
// at least one counted product. It never changes m_SxsCounters except when seeding an empty map.
void JxShareCounterList::SaveSxsShareCounter(const std::u16string& installMode) {
    const WCHAR* context = u"JxSetup::Data::JxShareCounterList::SaveSxsShareCounter";
    JxLog* log = Instance();
    log->Log(LOG_BEGIN, kModule, context, u"InstallMode: %s", installMode.c_str());
    if (!m_bSxsInitialized) {
        log->Log(LOG_END, kModule, context, u"");
        return;
    }
    // Seeds each name with 1. A duplicate name collapses into a single map entry.
    if (m_SxsCounters.empty()) {
        for (const std::u16string& name : GetSxsNamesToSave()) {
            m_SxsCounters[name] = 1;
            log->Log(LP_INFO, kModule, context, u"%s: %d", name.c_str(), 1);
        }
    }
    const bool uninstall = _sxs_IsUninstall(installMode);
    std::vector<std::u16string> deleted;
    // On uninstall, every counter whose count is at most 1 loses its registry value and is
    // remembered in "deleted". The map itself is left unchanged.
    if (uninstall) {
        log->Log(LP_INFO, kModule, context,
                 u"InstallMode uninstall detected. Decrement all known SxsShareCounter");
        for (const auto& [name, count] : m_SxsCounters) {
            // Example: count 1 gives 0, so the value is deleted. Count 3 gives 2, which the loop
            // below writes.
            const int32_t value = count - 1;
            log->Log(LP_INFO, kModule, context, u"SxsShareCounter: %s with value: %d", name.c_str(),
                     static_cast<int>(value));
            if (value < 1) {
                CReg::DeleteValueFromRegistry(HKEY_LOCAL_MACHINE, kSxsKey, name.c_str(), 0);
                log->Log(LP_INFO, kModule, context, u"ShareCounter %s deleted.", name.c_str());
                deleted.push_back(name);
            }
        }
    }
    // The counters that were not deleted get their expected value too: a value left too high would
    // keep another product's shared files forever.
    for (const auto& [name, count] : m_SxsCounters) {
        // A linear search is enough because "deleted" holds at most one entry per counter.
        if (std::find(deleted.begin(), deleted.end(), name) != deleted.end())
            continue;
        // An install writes the count itself, while an uninstall writes the count minus one, this
        // product's share.
        const DWORD expected = static_cast<DWORD>(uninstall ? count - 1 : count);
        // A missing value reads as 0. Expected values here are at least 1, so a missing value is
        // always written.
        const DWORD old = CReg::GetIntFromRegistry(HKEY_LOCAL_MACHINE, kSxsKey, name.c_str(), 0, 0);
        // Only values that differ from the expected one are written; the others are just logged as
        // ok.
        if (old == expected) {
            log->Log(LP_INFO, kModule, context, u"Sharecounter %s is ok. value: %d", name.c_str(),
                     static_cast<int>(expected));
            continue;
        }
        CReg::PutIntToRegistry(HKEY_LOCAL_MACHINE, kSxsKey, name.c_str(), expected, 0);
        log->Log(LP_INFO, kModule, context, u"ShareCounter %s fixed. Old value: %d, new value: %d",
                 name.c_str(), static_cast<int>(old), static_cast<int>(expected));
    }
    log->Log(LOG_END, kModule, context, u"");
}

} // namespace JxSetup::Data
