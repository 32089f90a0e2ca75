// The size of one read of a file that is read whole and in order (a digest over it, a check of its
// data): large enough that reading a package of hundreds of megabytes costs a few hundred system
// calls, not tens of thousands; the buffer lives on the heap.
#pragma once

#include <cstddef>

constexpr size_t kWholeFileReadPiece = size_t{1} << 20;
