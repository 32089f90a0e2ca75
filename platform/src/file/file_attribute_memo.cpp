// The attribute words kept by file identity and change time. The host sets a file's change time
// anew at every change of its extended attributes or permissions, whoever makes it and through
// whichever name, so a status that shows the same identity and change time shows the word unchanged.
// Only a change within the blur of the host's time stamps could keep the time: a word is kept only
// when its change time lies before the read by more than that.
#include "file/file_attribute_memo.h"

#include <atomic>
#include <mutex>
#include <numeric>
#include <unordered_map>

namespace jxplat {
namespace {

// A product's tree of a few thousand files stays kept for the whole run.
constexpr size_t kMaxWords = 65536;
constexpr long long kNanoseconds = 1000000000LL;

struct CKeptWord {
    struct timespec changed {};
    bool marked = false;
    DWORD value = 0;
};

struct CIdentityHash {
    size_t operator()(const std::pair<dev_t, ino_t>& identity) const {
        return std::hash<unsigned long long>()(identity.second) * 31 +
               std::hash<unsigned long long>()(identity.first);
    }
};

struct CAttributeMemo {
    std::mutex lock;
    std::unordered_map<std::pair<dev_t, ino_t>, CKeptWord, CIdentityHash> words;
    std::function<struct timespec()> clock;
    std::atomic<unsigned long> reads{0};
};

CAttributeMemo& Memo() {
    static CAttributeMemo* memo = new CAttributeMemo; // lives until the process ends
    return *memo;
}

// How far apart two changes can lie and still be stamped alike: a file system keeps its stamps in
// units of its own (whole seconds, even seconds, hundreds of nanoseconds), and a stamp is a
// multiple of its unit; one without a fraction may come from one that keeps even seconds.
long long _memo_Blur(const struct timespec& stamp) {
    return stamp.tv_nsec == 0 ? 2 * kNanoseconds
                              : std::gcd(static_cast<long long>(stamp.tv_nsec), kNanoseconds);
}

} // namespace

struct timespec AttributeMemoClock() {
    CAttributeMemo& memo = Memo();
    {
        std::lock_guard<std::mutex> guard(memo.lock);
        if (memo.clock)
            return memo.clock();
    }
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
}

bool RecallAttributeWord(const struct stat& status, bool& marked, DWORD& value) {
    if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode))
        return false;
    CAttributeMemo& memo = Memo();
    std::lock_guard<std::mutex> guard(memo.lock);
    const auto found = memo.words.find({status.st_dev, status.st_ino});
    if (found == memo.words.end() || found->second.changed.tv_sec != status.st_ctim.tv_sec ||
        found->second.changed.tv_nsec != status.st_ctim.tv_nsec)
        return false;
    marked = found->second.marked;
    value = found->second.value;
    return true;
}

void KeepAttributeWord(const struct stat& status, const struct timespec& readStart, bool marked,
                       DWORD value) {
    // A link's own status does not change with what it leads to.
    if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode))
        return;
    const long long before =
        (static_cast<long long>(readStart.tv_sec) - status.st_ctim.tv_sec) * kNanoseconds +
        (readStart.tv_nsec - status.st_ctim.tv_nsec);
    CAttributeMemo& memo = Memo();
    std::lock_guard<std::mutex> guard(memo.lock);
    if (before <= _memo_Blur(status.st_ctim)) {
        memo.words.erase({status.st_dev, status.st_ino});
        return;
    }
    if (memo.words.size() >= kMaxWords)
        memo.words.clear();
    memo.words[{status.st_dev, status.st_ino}] = CKeptWord{status.st_ctim, marked, value};
}

void ForgetAttributeWord(const struct stat& status) {
    CAttributeMemo& memo = Memo();
    std::lock_guard<std::mutex> guard(memo.lock);
    memo.words.erase({status.st_dev, status.st_ino});
}

void SetAttributeMemoClockForTesting(std::function<struct timespec()> clock) {
    CAttributeMemo& memo = Memo();
    std::lock_guard<std::mutex> guard(memo.lock);
    memo.clock = std::move(clock);
}

unsigned long AttributeWordReads() {
    return Memo().reads.load();
}

void NoteAttributeWordRead() {
    Memo().reads.fetch_add(1);
}

} // namespace jxplat
