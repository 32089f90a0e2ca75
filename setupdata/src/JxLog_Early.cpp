// The lines a log writer keeps before it opens its file, kept beside the writer by its address.
#include "JxLog_Early.h"

#include <map>
#include <mutex>

namespace JxSetup::Data {
namespace {

// Lines before the file opens are few (the start of a run); a writer that never opens a file (a
// test's, or one whose logging is off) keeps no more than this many characters (512 KB).
constexpr size_t kEarlyChars = 256 * 1024;

struct CEarlyLines {
    bool taken = false; // the writer opened, or tried to open, its file
    std::u16string lines;
    size_t dropped = 0;
};

std::mutex& _early_Lock() {
    static auto* lock = new std::mutex;
    return *lock;
}

std::map<const JxLog*, CEarlyLines>& _early_Writers() {
    static auto* writers = new std::map<const JxLog*, CEarlyLines>;
    return *writers;
}

} // namespace

void _early_Keep(const JxLog* log, std::u16string_view line) {
    std::lock_guard<std::mutex> guard(_early_Lock());
    CEarlyLines& early = _early_Writers()[log];
    if (early.taken)
        return;
    if (early.lines.size() + line.size() > kEarlyChars) {
        ++early.dropped;
        return;
    }
    early.lines.append(line);
}

std::u16string _early_Take(const JxLog* log, size_t& dropped) {
    std::lock_guard<std::mutex> guard(_early_Lock());
    CEarlyLines& early = _early_Writers()[log];
    early.taken = true;
    dropped = early.dropped;
    early.dropped = 0;
    std::u16string lines;
    lines.swap(early.lines);
    return lines;
}

void _early_Forget(const JxLog* log) {
    std::lock_guard<std::mutex> guard(_early_Lock());
    _early_Writers().erase(log);
}

} // namespace JxSetup::Data
