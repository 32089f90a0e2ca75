// The log writer's lines: formatting a call into an entry or property line and queueing it for the
// worker, the copy to the debugger output and the test capture.
#include "jxsetupdata/JxLog.h"

#include <cstdio>
#include <ctime>
#include <mutex>

#include "jxplat/debugapi.h"
#include "jxbase/secretmask.h"
#include "jxplat/text.h"
#include "jxsetupdata/PropertyCache.h"

#include "JxLog_Early.h"
#include "JxLog_Pieces.h"
#include "JxLog_Unwritten.h"

namespace JxSetup::Data {
namespace {

// A message keeps at most this many characters; the rest is cut.
constexpr size_t kMaxMessageChars = 4095;
// A thread builds its lines in a buffer of its own that keeps its capacity, and queues an exact copy:
// a line costs one allocation of its own size, made once it is complete. A Log call made while the
// thread's buffer is in use (from a capture) builds in a buffer of its own.
struct CLineBuffer {
    std::u16string text;
    bool busy = false;
};
thread_local CLineBuffer t_lineBuffer;

class CLineBufferLease {
public:
    CLineBufferLease() : m_leased(!t_lineBuffer.busy) {
        if (m_leased) {
            t_lineBuffer.busy = true;
            t_lineBuffer.text.clear();
        }
    }
    ~CLineBufferLease() {
        if (m_leased)
            t_lineBuffer.busy = false;
    }
    CLineBufferLease(const CLineBufferLease&) = delete;
    CLineBufferLease& operator=(const CLineBufferLease&) = delete;
    std::u16string& Text() { return m_leased ? t_lineBuffer.text : m_own; }

private:
    const bool m_leased;
    std::u16string m_own;
};

std::mutex& _log_CaptureLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

JxLog::Capture& _log_CaptureSlot() {
    static auto* capture = new JxLog::Capture;
    return *capture;
}

// Lets Log skip the capture's lock when no test installed one.
std::atomic<bool> g_logCaptureSet{false};

bool _log_IsHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}

bool _log_IsTrailingWhitespace(char16_t c) {
    return c == u'\t' || c == u'\n' || c == u'\r' || c == u' ';
}

// The decimal text of a number, without a temporary string.
void _log_AppendDecimal(std::u16string& out, unsigned long value) {
    char16_t digits[24];
    size_t count = 0;
    do {
        digits[sizeof digits / sizeof digits[0] - ++count] = static_cast<char16_t>(u'0' + value % 10);
        value /= 10;
    } while (value != 0);
    out.append(digits + sizeof digits / sizeof digits[0] - count, count);
}

// Keeps the thread's last error across a log call: a caller logs a failure and then reports the
// failure's own error code, which the log's formatting, queueing and trace must not replace.
class CLogKeepsLastError {
public:
    CLogKeepsLastError() : m_Error(::GetLastError()) {}
    ~CLogKeepsLastError() { ::SetLastError(m_Error); }
    CLogKeepsLastError(const CLogKeepsLastError&) = delete;
    CLogKeepsLastError& operator=(const CLogKeepsLastError&) = delete;

private:
    DWORD m_Error;
};

} // namespace

void JxLog::SetCaptureForTesting(Capture capture) {
    std::lock_guard<std::mutex> guard(_log_CaptureLock());
    _log_CaptureSlot() = std::move(capture);
    g_logCaptureSet = static_cast<bool>(_log_CaptureSlot());
}

void JxLog::_log_Capture(int level, const WCHAR* module, const WCHAR* context, std::u16string_view message) {
    std::lock_guard<std::mutex> guard(_log_CaptureLock());
    if (_log_CaptureSlot())
        _log_CaptureSlot()(level, module ? module : u"", context ? context : u"", message);
}

void JxLog::Log(int level, const WCHAR* module, const WCHAR* context, const WCHAR* format, ...) {
    if (!format)
        return;
    const CLogKeepsLastError keep;
    const bool toFile = !GetDoNotLog() && _log_PassesModule(level, module);
    const int debugLevel = m_DebugLevel.load(std::memory_order_relaxed);
    const bool toDebugger = debugLevel != 0 && level <= debugLevel;
    const bool toCapture = g_logCaptureSet.load(std::memory_order_relaxed);
    if (!toFile && !toDebugger && !toCapture)
        return;
    const std::u16string_view moduleText = module ? module : u"";
    const std::u16string_view contextText = context ? context : u"";

    // The message is formatted straight into the file's line, after the line's head.
    CLineBufferLease buffer;
    std::u16string& line = buffer.Text();
    size_t messageStart = 0;
    if (toFile) {
        line += u"    <Entry datetime=\"";
        _log_AppendDateTime(line, true);
        line += u"\" pid=\"";
        _log_AppendDecimal(line, m_ProcessId);
        line += u"\" msgtype=\"";
        line += LogLevelName(level);
        line += u"\" module=\"";
        _xml_AppendAttribute(line, moduleText);
        line += u"\" context=\"";
        _xml_AppendAttribute(line, contextText);
        line += u"\"><![CDATA[";
        messageStart = line.size();
    }
    va_list args;
    va_start(args, format);
    jxtext::AppendFormatV(line, format, args);
    va_end(args);
    if (line.size() - messageStart > kMaxMessageChars) {
        line.resize(messageStart + kMaxMessageChars);
        if (_log_IsHighSurrogate(line.back())) // never keep half of a pair
            line.pop_back();
    }
    while (line.size() > messageStart && _log_IsTrailingWhitespace(line.back()))
        line.pop_back();
    const std::u16string_view message(line.data() + messageStart, line.size() - messageStart);

    if (toCapture)
        _log_Capture(level, module, context, message);
    if (toFile && level == LP_ERROR)
        _unwritten_Keep(message);
    std::u16string debugLine;
    if (toDebugger) {
        debugLine = u"(";
        _log_AppendDateTime(debugLine, false);
        debugLine += u")";
        debugLine += LogLevelName(level);
        debugLine += u"[";
        debugLine += moduleText;
        debugLine += u"|";
        debugLine += contextText;
        debugLine += u"]: ";
        debugLine += message;
    }
    if (toFile) {
        _xml_EscapeCDataFrom(line, messageStart);
        line += u"]]></Entry>\r\n";
        _queue_Line(line);
    }
    if (toDebugger) {
        OutputDebugStringW(debugLine.c_str());
        OutputDebugStringW(u"\n");
    }
}

void JxLog::LogProperty(const WCHAR* name, const WCHAR* value, const WCHAR* localizable, const WCHAR* locked,
                        const WCHAR* numeric) {
    if (GetDoNotLog())
        return;
    const CLogKeepsLastError keep;
    const std::u16string_view nameText = name ? name : u"";
    // Protected values ("__" names, with or without a lock prefix) never appear in the log; another
    // value may still hold one (a whole quoted "/__X=..." taken into the piece before it, a text
    // expanded from a protected property), so it is masked as an argument text.
    std::u16string valueText = value ? value : u"";
    if (!valueText.empty())
        valueText = IsProtectedPropertyName(std::u16string(nameText)) || IsProtectedName(nameText)
                        ? std::u16string(kMaskedSecret)
                        : MaskProtectedArguments(valueText);
    std::u16string line;
    line.reserve(160 + nameText.size() + valueText.size());
    line += u"    <Property datetime=\"";
    _log_AppendDateTime(line, true);
    line += u"\" pid=\"";
    _log_AppendDecimal(line, m_ProcessId);
    line += u"\" name=\"";
    _xml_AppendAttribute(line, nameText);
    line += u"\" localizable=\"";
    _xml_AppendAttribute(line, localizable ? localizable : u"");
    line += u"\" locked=\"";
    _xml_AppendAttribute(line, locked ? locked : u"");
    line += u"\" numeric=\"";
    _xml_AppendAttribute(line, numeric ? numeric : u"");
    line += u"\"><![CDATA[";
    _xml_AppendCData(line, valueText);
    line += u"]]></Property>\r\n";
    QueueLine(std::move(line));
}

void JxLog::QueueLine(CStringW line) {
    _queue_Line(line);
}

void JxLog::_queue_Line(std::u16string_view line) {
    if (line.empty())
        return;
    // The worker runs only while a file is set (it starts after the path is set and stops before
    // the path is cleared or changed): when it takes the line, nothing more is needed.
    if (_queue_Append(line))
        return;
    // Else under the section, so that a close or a change of the file never happens between the
    // path check and the queueing: a line that comes while the file is renamed waits for it.
    CSectionGuard guard(m_Section);
    if (!m_LogFilePath.empty())
        _queue_Append(line);
    else
        _early_Keep(this, line); // before the first file: kept for it
}

bool JxLog::_queue_Append(std::u16string_view line) {
    // Lines share queued pieces of up to kQueuedPieceChars, which the worker frees after writing
    // them: a line costs a copy into the last piece, not an allocation of its own that another
    // thread frees. A piece starts as an exact copy of its first line and takes its full room with
    // the second, so that a line no worker takes (no file is open) costs no more than its copy.
    const auto intoLast = [line](CStringW& last) {
        if (last.size() + line.size() > kQueuedPieceChars)
            return false;
        if (last.capacity() < kQueuedPieceChars)
            last.reserve(kQueuedPieceChars);
        last.append(line);
        return true;
    };
    if (TryMergeIntoLast(intoLast))
        return true;
    // A new piece is a spare one the worker gave back when there is one: it has its full room.
    CStringW piece;
    if (line.size() <= kQueuedPieceChars && _queue_TakeSparePiece(piece, kQueuedPieceChars))
        piece.append(line);
    else
        piece.assign(line);
    if (TryPostItem(piece))
        return true;
    _queue_GiveBackPiece(std::move(piece), kQueuedPieceChars);
    return false;
}

void JxLog::TrimTrailingWhitespace(CStringW& buffer) {
    while (!buffer.empty() && _log_IsTrailingWhitespace(buffer.back()))
        buffer.pop_back();
}

void JxLog::_log_AppendDateTime(std::u16string& out, bool withDate) {
    // Local time as "dd.mm.yyyy HH:MM:SS"; the text of the current second is kept per thread.
    // (The stand-in has no GetLocalTime yet; the host's local time is the machine's.)
    struct Cached {
        time_t second = -1;
        char16_t text[20] = {};
    };
    thread_local Cached cached;
    const time_t now = std::time(nullptr);
    if (now != cached.second) {
        struct tm local = {};
        localtime_r(&now, &local);
        char narrow[32];
        std::snprintf(narrow, sizeof(narrow), "%02d.%02d.%04d %02d:%02d:%02d", local.tm_mday,
                      local.tm_mon + 1, (local.tm_year + 1900) % 10000, local.tm_hour, local.tm_min,
                      local.tm_sec);
        for (size_t i = 0; i < 19; ++i)
            cached.text[i] = static_cast<char16_t>(narrow[i]);
        cached.second = now;
    }
    if (withDate)
        out.append(cached.text, 19);
    else
        out.append(cached.text + 11, 8);
}

} // namespace JxSetup::Data
