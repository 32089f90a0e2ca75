// The computer name and the run's event-log entry.
#include "jxbase/CJxTools.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <vector>

#include "jxbase/growingbuffer.h"
#include "jxbase/trace.h"
#include "jxplat/text.h"

namespace JxSetup::Data {
namespace {

constexpr size_t kEventTextChars = 4096;
constexpr WCHAR kEventSource[] = u"Brellwick Client";
constexpr WORD kEventCategory = 3;

} // namespace

// The lambda turns the helper's byte capacity into characters for the call. On failure it turns
// the requested character count back into bytes. For example, 32 bytes allow 16 characters, and a
// name needing 20 with its zero asks for 40.
std::u16string CJxTools::GetComputerName(COMPUTER_NAME_FORMAT nameFormat) {
    std::vector<BYTE> buffer;
    DWORD chars = 0;
    const DWORD error =
        jxbase::FillGrowingBuffer(buffer, [&](BYTE* bytes, DWORD capacity, DWORD& needed) -> DWORD {
            chars = capacity / sizeof(WCHAR);
            if (GetComputerNameExW(nameFormat, reinterpret_cast<WCHAR*>(bytes), &chars))
                return ERROR_SUCCESS;
            // The size is counted in characters, the zero among them.
            needed = chars * sizeof(WCHAR);
            return GetLastError();
        });
    if (error != ERROR_SUCCESS)
        return {};
    // On success the count is the name's length without its zero.
    const size_t length = std::min<size_t>(chars, buffer.size() / sizeof(WCHAR));
    std::u16string name(length, u'\0');
    if (length > 0)
        std::memcpy(name.data(), buffer.data(), length * sizeof(WCHAR));
    return name.substr(0, name.find(u'\0'));
}

void CJxTools::WriteToEventLog(const WCHAR* format, ...) {
    WCHAR text[kEventTextChars] = {};
    va_list args;
    va_start(args, format);
    // A null format logs an empty message.
    jxtext::FormatToBuffer(text, kEventTextChars, format ? format : u"", args);
    va_end(args);
    if (g_JxSetupEngineLibDebugLevel >= 1)
        DebugTrace(u"(%u) JxSetupEngineLib: JxSetup::Data::CJxTools::WriteToEventLog(): %s",
                   GetCurrentThreadId(), text);
    // The source is registered and released on every call. If registration fails, the entry is
    // dropped and no error is reported.
    HANDLE source = RegisterEventSourceW(nullptr, kEventSource);
    if (!source)
        return;
    LPCWSTR strings[] = {text};
    // One information entry with event id 0, the fixed category and the text as its only string.
    ReportEventW(source, EVENTLOG_INFORMATION_TYPE, kEventCategory, 0, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
}

} // namespace JxSetup::Data
