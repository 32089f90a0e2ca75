// RegOpenKeyExW, RegCreateKeyExW, RegCloseKey.
#include <cstdio>

#include "jxplat/text.h"
#include "core/faults.h"
#include "kernel/objects.h"
#include "registry/reg_clock.h"
#include "registry/reg_resolve.h"
#include "registry/reg_state.h"

using namespace jxplat::registry;

namespace {

// Missing key: ERROR_KEY_DELETED when the key it was named relative to is gone itself.
LSTATUS _RegMissing(HKEY parentHandle, const CRegKey& parent) {
    // A predefined root is never deleted, so a missing key below it is simply not found. Below an
    // opened key, RegCheckAlive's error wins when the parent key itself is gone.
    if (RegIsPredefined(parentHandle))
        return ERROR_FILE_NOT_FOUND;
    LSTATUS status = RegCheckAlive(parent);
    return status == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : status;
}

// The layer a new key of the Classes view goes to: the user's when the nearest existing key
// above it is the user's, else the machine's (new keys directly below HKEY_CLASSES_ROOT too).
LSTATUS _RegCreationLayer(const CRegKey& key, size_t* layer) {
    *layer = 0;
    // Only the Classes view has two layers to choose between; a key of any other root is created
    // in layer 0.
    if (key.root != RegRoot::Classes)
        return ERROR_SUCCESS;
    *layer = 1;
    // Prefixes are tried from the nearest parent upward. For the path {a,b,c}, length takes 2 and
    // then 1, testing {a,b} and then {a}. The empty path is never tested, so when no prefix exists
    // the layer stays 1.
    for (size_t length = key.path.size(); length-- > 1;) {
        CRegKey above;
        above.root = key.root;
        above.view = key.view;
        above.path.assign(key.path.begin(), key.path.begin() + static_cast<std::ptrdiff_t>(length));
        RegPlaceLayers(&above);
        LSTATUS status = RegLocate(&above, nullptr);
        if (status != ERROR_SUCCESS)
            return status;
        if (above.layers[0].id != 0 || above.layers[1].id != 0) {
            *layer = above.layers[0].id != 0 ? 0 : 1;
            return ERROR_SUCCESS;
        }
    }
    return ERROR_SUCCESS;
}

// Creates the missing keys of a layer's path in one transaction. Keys made on the way get the
// same volatility; a lasting key below a volatile one is refused as Windows does.
LSTATUS _RegCreatePath(CRegLayer* layer, std::u16string_view keyClass, bool isVolatile, bool* created) {
    JxRegHive& hive = JxRegState::Get().Hive(layer->hive);
    LSTATUS status = hive.Begin();
    if (status != ERROR_SUCCESS)
        return status;
    uint64_t now = RegNow();
    // The walk starts at the hive root and follows the layer's physical names one by one.
    int64_t id = kRegRootKeyId;
    bool parentVolatile = false;
    *created = false;
    for (size_t i = 0; i < layer->physical.size() && status == ERROR_SUCCESS; ++i) {
        const std::u16string& name = layer->physical[i];
        int64_t child = 0;
        bool childVolatile = false;
        status = hive.FindChild(id, name, &child, &childVolatile);
        // Only a missing child is created. Any other error from FindChild ends the loop and rolls
        // the transaction back.
        if (status == ERROR_FILE_NOT_FOUND) {
            // For example, asking for a lasting key below an existing volatile parent is refused,
            // while a volatile key below a lasting parent is allowed.
            if (parentVolatile && !isVolatile) {
                status = ERROR_CHILD_MUST_BE_VOLATILE;
                break;
            }
            // The class is given only to the last key of the path; keys made on the way get an
            // empty class.
            bool last = i + 1 == layer->physical.size();
            // A full disk of the machine's faults keeps the hive from growing.
            if (!jxplat::ClaimRegistrySpace(name.size() * sizeof(char16_t))) {
                status = ERROR_DISK_FULL;
                break;
            }
            status = hive.CreateChild(id, name, last ? keyClass : u"", isVolatile, now, &child);
            // A child that already existed keeps its own volatility for the check on the key below
            // it.
            childVolatile = isVolatile;
            *created = true;
        }
        id = child;
        parentVolatile = childVolatile;
    }
    // On any failure the rollback removes keys already made, so a partial path never remains.
    if (status != ERROR_SUCCESS) {
        hive.Rollback();
        return status;
    }
    status = hive.Commit();
    // layer->id is set only after the commit succeeds, to the id of the deepest key.
    if (status == ERROR_SUCCESS)
        layer->id = id;
    return status;
}

} // namespace

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult) {
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    JxRegState& state = JxRegState::Get();
    // The guard is held for the whole call, so that resolving, checking access and adding the
    // handle see one registry state.
    auto guard = state.Enter();
    std::shared_ptr<CRegKey> parent;
    LSTATUS status = RegKeyOf(hKey, &parent);
    if (status != ERROR_SUCCESS)
        return status;
    auto child = std::make_shared<CRegKey>();
    // RegMakeChild forms the key from the parent and the subkey name; RegLocate then finds it
    // relative to the parent's position.
    status = RegMakeChild(*parent, lpSubKey, samDesired, child.get());
    if (status == ERROR_SUCCESS)
        status = RegLocate(child.get(), parent.get());
    if (status != ERROR_SUCCESS)
        return status;
    if (!child->Exists())
        return _RegMissing(hKey, *parent);
    // Access is checked only after the key is known to exist.
    status = RegGrant(child.get(), samDesired);
    if (status != ERROR_SUCCESS)
        return status;
    *phkResult = state.AddHandle(std::move(child));
    return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                        REGSAM samDesired, const LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                        LPDWORD lpdwDisposition) {
    // Unlike RegOpenKeyExW, a null subkey is refused here.
    if (!phkResult || !lpSubKey)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    if (dwOptions & REG_OPTION_CREATE_LINK) {
        fprintf(stderr, "jxplat registry: symbolic link keys are not supported (RegCreateKeyExW %s)\n",
                jxtext::Utf16ToUtf8(lpSubKey).c_str());
        return ERROR_INVALID_PARAMETER;
    }
    JxRegState& state = JxRegState::Get();
    auto guard = state.Enter();
    std::shared_ptr<CRegKey> parent;
    LSTATUS status = RegKeyOf(hKey, &parent);
    if (status != ERROR_SUCCESS)
        return status;
    auto child = std::make_shared<CRegKey>();
    status = RegMakeChild(*parent, lpSubKey, samDesired, child.get());
    if (status == ERROR_SUCCESS)
        status = RegLocate(child.get(), parent.get());
    if (status != ERROR_SUCCESS)
        return status;

    DWORD disposition = REG_OPENED_EXISTING_KEY;
    if (!child->Exists()) {
        // A result other than ERROR_FILE_NOT_FOUND means the parent key was deleted, and nothing
        // is created below it.
        status = _RegMissing(hKey, *parent);
        if (status != ERROR_FILE_NOT_FOUND)
            return status;
        size_t index = 0;
        status = _RegCreationLayer(*child, &index);
        if (status != ERROR_SUCCESS)
            return status;
        CRegLayer& layer = child->layers[index];
        // Creating requires KEY_CREATE_SUB_KEY on the parent handle and write permission on the
        // chosen layer.
        if (!(parent->access & KEY_CREATE_SUB_KEY) || !RegMayWrite(layer))
            return ERROR_ACCESS_DENIED;
        bool created = false;
        status = _RegCreatePath(&layer, lpClass ? std::u16string_view(lpClass) : std::u16string_view(),
                                (dwOptions & REG_OPTION_VOLATILE) != 0, &created);
        if (status != ERROR_SUCCESS)
            return status;
        // The call reports REG_CREATED_NEW_KEY only if at least one key of the path was actually
        // made.
        if (created)
            disposition = REG_CREATED_NEW_KEY;
    }
    // The access check covers both a freshly created key and an existing one.
    status = RegGrant(child.get(), samDesired);
    if (status != ERROR_SUCCESS)
        return status;
    *phkResult = state.AddHandle(std::move(child));
    if (lpdwDisposition)
        *lpdwDisposition = disposition;
    return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY hKey) {
    // Closing a predefined root always succeeds and does nothing; a handle that is not in the
    // table gives ERROR_INVALID_HANDLE.
    if (RegIsPredefined(hKey))
        return ERROR_SUCCESS;
    JxRegState& state = JxRegState::Get();
    auto guard = state.Enter();
    return state.RemoveHandle(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

namespace jxplat {

// Open keys are handles of the process, as on Windows: the process's handle count holds them.
size_t OpenRegistryKeyCount() {
    registry::JxRegState& state = registry::JxRegState::Get();
    auto guard = state.Enter();
    // The count is taken under the registry's guard, so a concurrent open or close cannot change
    // it mid-read.
    return state.HandleCount();
}

} // namespace jxplat
