// The reasons a log file could not take: a full disk that holds the log folder cuts the file before
// the line that says why the run failed, so the run's first ERROR messages also go to stderr.
#pragma once

#include <string_view>

namespace JxSetup::Data {

// Keeps an ERROR message of the run (the first few are kept: what follows the reason of a failure
// is mostly its consequence).
void _unwritten_Keep(std::u16string_view message);
// Some line of the run never reached the log file.
void _unwritten_LinesLost();
// An ERROR message of the run is kept for stderr.
bool _unwritten_ErrorsKept();
// At the final close: when lines were lost, writes the kept messages to stderr; forgets them.
void _unwritten_Report();

} // namespace JxSetup::Data
