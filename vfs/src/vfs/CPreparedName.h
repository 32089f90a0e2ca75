// The names of the temporary copies of packaged files that are loaded or started: "jx", eight
// random characters, ".dll.tmp", each taken in its folder by creating the file exclusively.
#pragma once

#include <functional>
#include <string>

class CPreparedName {
public:
    using Draw = std::function<std::u16string()>;

    // How many names are drawn before a folder whose names are all taken is given up.
    static constexpr int kAttempts = 64;

    // A new name from the random device, not a clock-seeded generator: two processes extracting
    // at the same moment must not draw the same name.
    static std::u16string Random();

    // Takes a name of `draw` in the folder (ending in a separator) by creating the file, empty;
    // a name already taken is never opened but another drawn. False, with the create's error
    // kept, when the folder refuses the file or every name drawn was taken.
    static bool Reserve(const std::u16string& folder, std::u16string& path, const Draw& draw = Random);
};
