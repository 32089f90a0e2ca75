// Dialog templates are found by number: only the templates the program registered, and only a
// number below 0x10000 (a larger value would be the address of a name).
#include <gtest/gtest.h>

#include <windows.h>

#include "jxplat/winuser_windows.h"
#include "jxtest/machine_root.h"

TEST(DialogTemplateRules, OnlyRegisteredTemplatesAreFoundByTheirNumber) {
    jxtest::TempMachineRoot root;
    const jxplat::DialogResource templates[] = {
        {301, WS_POPUP, 0, 8, 8},
        {0x10000, WS_POPUP, 0, 8, 8},
        {302, WS_POPUP, 0, 8, 8}, // beyond the count given: not registered
    };
    jxplat::RegisterDialogResources(templates, 2);
    const struct {
        uintptr_t name;
        bool found;
    } cases[] = {{301, true}, {0x10000, false}, {302, false}, {399, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetLastError(ERROR_SUCCESS);
        HWND dialog = CreateDialogParamW(nullptr, reinterpret_cast<LPCWSTR>(c.name), nullptr, nullptr, 0);
        EXPECT_EQ(dialog != nullptr, c.found);
        if (dialog)
            DestroyWindow(dialog);
        else
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    }
}
