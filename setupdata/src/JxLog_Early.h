// The lines a log writer is given before it first opens its file: what the run says that early
// (an untrusted program's reason, the command line's properties) is kept and written after the
// file's header once it opens, instead of being lost.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace JxSetup::Data {

class JxLog;

// Keeps the line for the writer until it opens a file; after its first attempt nothing is kept.
// The lines kept are limited: the rest is only counted.
void _early_Keep(const JxLog* log, std::u16string_view line);
// Takes what was kept (and how many lines did not fit): from now on the writer keeps nothing.
std::u16string _early_Take(const JxLog* log, size_t& dropped);
// Forgets the writer: released (a new run) or destroyed, it keeps lines again from the start.
void _early_Forget(const JxLog* log);

} // namespace JxSetup::Data
