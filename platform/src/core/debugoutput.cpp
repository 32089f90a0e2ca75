/*
 * Carries debug output: OutputDebugStringW hands the text to a capture that a test may install,
 * under its lock, then appends it as UTF-8 to the machine root's "trace.log". The ANSI form reads
 * its text as UTF-8 and goes through the wide one. No debugger is ever reported present.
 */
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>

#include "jxplat/debugapi.h"
#include "jxplat/machine.h"
#include "jxplat/machinefiles.h"
#include "jxplat/text.h"

namespace {

std::mutex& CaptureLock() {
    // Allocated and never destroyed, so the lock and the capture stay usable while the process
    // exits.
    static std::mutex* lock = new std::mutex;
    return *lock;
}

std::function<void(std::u16string_view)>& Capture() {
    static auto* capture = new std::function<void(std::u16string_view)>;
    return *capture;
}

void AppendToTrace(const std::string& utf8) {
    // The check of the trace's own place traces its refusal: that line is not written again.
    thread_local bool appending = false;
    if (appending)
        return;
    appending = true;
    jxplat::AppendOwnFile(jxplat::MachinePath("trace.log"), utf8);
    appending = false;
}

} // namespace

void OutputDebugStringW(LPCWSTR text) {
    std::u16string_view view(text ? text : u"", jxtext::Length(text));
    {
        std::lock_guard<std::mutex> guard(CaptureLock());
        if (Capture())
            Capture()(view);
    }
    // Written after the capture lock is released, so the file append never holds it.
    AppendToTrace(jxtext::Utf16ToUtf8(view));
}

void OutputDebugStringA(LPCSTR text) {
    OutputDebugStringW(jxtext::Utf8ToUtf16(text ? text : "").c_str());
}

BOOL IsDebuggerPresent() {
    return FALSE;
}

namespace jxplat {
void SetDebugOutputCapture(std::function<void(std::u16string_view)> capture) {
    std::lock_guard<std::mutex> guard(CaptureLock());
    Capture() = std::move(capture);
}
} // namespace jxplat
