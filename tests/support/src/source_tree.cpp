/*
 * Returns JX_SOURCE_TREE, the path fixed at build time.
 */
#include "jxtest/source_tree.h"

namespace jxtest {

std::filesystem::path SourceTree() {
    return std::filesystem::path(JX_SOURCE_TREE);
}

} // namespace jxtest
