// The deletes of one folder's files spread over the calling thread and one helper thread.
#pragma once

#include <cstddef>
#include <functional>

namespace jxbase_files {

// Runs attempt(i) for every i below count, each once, on the calling thread and on the process's
// helper thread at once, and returns when all have ended. An exception of an attempt is carried
// back and thrown here once all have ended. Without a helper (a process forked from the one that
// made it, or a thread that could not be started) every attempt runs on the calling thread.
void SpreadAttempts(size_t count, const std::function<void(size_t)>& attempt);

} // namespace jxbase_files
