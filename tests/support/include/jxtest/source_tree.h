// The repository's own folder, for tests that read fixtures and headers from the sources.
#pragma once

#include <filesystem>

namespace jxtest {

// The absolute top folder of the sources, fixed when the tests are built: a test finds its fixtures
// from any working folder (__FILE__ is relative when a compiler launcher rewrites paths).
std::filesystem::path SourceTree();

} // namespace jxtest
