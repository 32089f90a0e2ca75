// The log writer's file: where it lies, opening it with its header, renaming it while the run goes
// on, closing it with its footer, and the worker's writes.
#include "jxsetupdata/JxLog.h"

#include <algorithm>
#include <bit>
#include <ctime>

#include "jxbase/guards.h"
#include "jxbase/newfile.h"
#include "jxbase/trace.h"
#include "jxbase/zippy.h"
#include "jxplat/shlobj.h"
#include "jxplat/text.h"

#include "JxLog_Early.h"
#include "JxLog_Pieces.h"
#include "JxLog_Unwritten.h"

namespace JxSetup::Data {
namespace {

static_assert(std::endian::native == std::endian::little, "the log is written as UTF-16LE code units");

constexpr const WCHAR* kModule = u"Logger";
constexpr const char16_t kHeader[] =
    u"<?xml version=\"1.0\" encoding=\"utf-16\" standalone=\"yes\"?>\r\n<LogFile>\r\n";
constexpr const char16_t kFooter[] = u"</LogFile>";
// The worker writes a batch at the latest when it holds this many characters (512 KB): a batch of
// ordinary lines goes to the file in one write.
constexpr size_t kWriteChunkChars = 256 * 1024;
// A queued piece of at least this many characters (16 KB) is written without a copy into the batch.
constexpr size_t kDirectWriteChars = 8 * 1024;

// The machine's common application data folder; empty when the shell cannot name it.
std::u16string _log_CommonAppDataFolder() {
    WCHAR path[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path)))
        return u"";
    return path;
}

// Cuts the file back to `size` bytes, its writes going on from there.
bool _file_CutBack(HANDLE file, uint64_t size) {
    LARGE_INTEGER end = {};
    end.QuadPart = static_cast<LONGLONG>(size);
    return SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

} // namespace

bool JxLog::_log_IsPlainFileName(std::u16string_view name) {
    return IsSinglePathSegment(name);
}

std::u16string JxLog::_log_Suffix() const {
    // "_dd_mm_yyyy_HH_MM_SS_<pid>.log", local time of opening.
    const time_t now = std::time(nullptr);
    struct tm local = {};
    localtime_r(&now, &local);
    return jxtext::Format(u"_%02d_%02d_%04d_%02d_%02d_%02d_%i.log", local.tm_mday, local.tm_mon + 1,
                          local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                          static_cast<int>(m_ProcessId));
}

bool JxLog::OpenLogFile() {
    CSectionGuard guard(m_Section);
    if (!m_LogFilePath.empty())
        return m_bOpened;
    // From here on a line reaches this file or is dropped; what came before goes first.
    size_t earlyDropped = 0;
    const std::u16string early = _early_Take(this, earlyDropped);
    if (GetDoNotLog())
        return false;
    const std::u16string appData = _log_CommonAppDataFolder();
    if (appData.empty())
        return false;
    m_LogsFolder = appData + u"\\Tolvane\\Setups\\Logs";
    m_Suffix = _log_Suffix();
    m_LogFilePath =
        m_LogsFolder + u"\\" + (m_CmdLineFileName.empty() ? u"Log" + m_Suffix : m_CmdLineFileName);

    const size_t slash = m_LogFilePath.rfind(u'\\');
    if (slash == std::u16string::npos || slash < 3)
        return false;
    const int created = SHCreateDirectoryExW(nullptr, m_LogFilePath.substr(0, slash).c_str(), nullptr);
    if (created != ERROR_SUCCESS && created != ERROR_ALREADY_EXISTS)
        JX_ENGINE_TRACE(0, u"JxSetup::Data::JxLog::OpenLogFile",
                        u"Cannot create the logs folder (error %i)\n", created);
    // The path stays set when the file cannot be made: the run's lines are then dropped.
    if (!_file_Open(true) || !_file_Write(kHeader) || !_file_Write(early)) {
        JX_ENGINE_TRACE(0, u"JxSetup::Data::JxLog::OpenLogFile", u"Cannot create the log file %s\n",
                        m_LogFilePath.c_str());
        _unwritten_LinesLost();
        _file_Close();
        m_DeflateAhead.reset();
        return false;
    }
    m_bOpened = true;
    if (!Start(INFINITE, INFINITE))
        JX_ENGINE_TRACE(0, u"JxSetup::Data::JxLog::OpenLogFile", u"The log writer's thread did not start\n");
    if (earlyDropped != 0)
        Log(LP_INFO, kModule, u"OpenLogFile", u"%u lines logged before the log file was opened are not kept.",
            static_cast<unsigned>(earlyDropped));
    return true;
}

void JxLog::ChangeLogFile(const WCHAR* name) {
    if (!name || !*name)
        return;
    CSectionGuard guard(m_Section);
    if (!m_CmdLineFileName.empty() || !m_bOpened || m_hFile == INVALID_HANDLE_VALUE)
        return;
    if (!_log_IsPlainFileName(name)) {
        Log(LP_ERROR, kModule, u"ChangeLogFile", u"\"%s\" is not a file name; the log file keeps its name",
            name);
        return;
    }
    const std::u16string newPath = m_LogsFolder + u"\\" + name + m_Suffix;
    if (jxtext::EqualsNoCase(newPath, m_LogFilePath))
        return;

    CloseLogFile(false);
    // An existing file of the new name is not replaced.
    const bool renamed = MoveFileW(m_LogFilePath.c_str(), newPath.c_str()) != FALSE;
    if (renamed)
        m_LogFilePath = newPath;
    if (!_file_Open(false)) {
        JX_ENGINE_TRACE(0, u"JxSetup::Data::JxLog::ChangeLogFile", u"Cannot reopen the log file %s\n",
                        m_LogFilePath.c_str());
        _unwritten_LinesLost();
        return;
    }
    Start(INFINITE, INFINITE);
    const std::u16string current = m_LogFilePath;
    if (renamed)
        Log(LP_INFO, kModule, u"ChangeLogFile", u"New Logfile %s", current.c_str());
    else
        Log(LP_ERROR, kModule, u"ChangeLogFile", u"The log file could not be renamed to %s; %s goes on",
            newPath.c_str(), current.c_str());
}

void JxLog::CloseLogFile(bool final) {
    CSectionGuard guard(m_Section);
    // Once opened, the file is closed even when logging was switched off since: it needs its footer.
    if (!m_bOpened) {
        if (final) {
            // A run that ends before it ever opened its log file (an exception, an early end) has
            // only stderr for its errors.
            if (_unwritten_ErrorsKept())
                _unwritten_LinesLost();
            _unwritten_Report();
        }
        return;
    }
    bool footerWritten = false;
    if (m_hFile != INVALID_HANDLE_VALUE) {
        Stop(); // the worker writes every queued line before it ends
        if (final)
            footerWritten = _file_Write(kFooter);
        _file_Close();
    }
    if (final) {
        // A file closed before without its footer (CloseLogFile(false)) still gets it.
        if (!footerWritten && !m_LogFilePath.empty() && _file_Open(false)) {
            _file_Write(kFooter);
            _file_Close();
        }
        const std::u16string closed = m_LogFilePath;
        m_LogFilePath.clear();
        m_bOpened = false;
        if (!closed.empty())
            _file_Zip(closed);
        m_DeflateAhead.reset();
        _unwritten_Report();
    }
}

size_t JxLog::WaitForDeflateAheadForTesting() {
    CSectionGuard guard(m_Section);
    return m_DeflateAhead ? m_DeflateAhead->WaitIdleForTesting() : 0;
}

void JxLog::_file_Zip(const std::u16string& path) {
    // The plain file goes only once the archive holds it; otherwise it stays as it is.
    if (!Zippy::CreateZip(path + u".zip", path, m_DeflateAhead.get())) {
        DebugTrace(u"JxLog: %s could not be packed into a zip archive; the log file stays", path.c_str());
        return;
    }
    if (!DeleteFileW(path.c_str()))
        DebugTrace(u"JxLog: %s was packed but cannot be deleted (error %lu)", path.c_str(), GetLastError());
}

void JxLog::ProcessItem(CStringW& piece) {
    try {
        if (piece.size() >= kDirectWriteChars) {
            // A piece of many lines goes to the file as it is, after what was gathered before it.
            _file_Flush();
            _file_Write(piece);
        } else {
            m_WriteBuffer += piece;
            if (m_WriteBuffer.size() >= kWriteChunkChars)
                _file_Flush();
        }
    } catch (...) {
        // A line that cannot be kept is lost; the run goes on.
    }
    _queue_GiveBackPiece(std::move(piece), kQueuedPieceChars);
}

void JxLog::OnItemsProcessed() {
    _file_Flush();
}

bool JxLog::_file_Open(bool truncate) {
    // CREATE_ALWAYS for a new file; OPEN_ALWAYS and writing at its end for a renamed one. Readers
    // may look at the file while the run writes it.
    // A new file is made anew and a link under the log's name is never written through: the log's
    // folder is shared with every user of the machine.
    if (truncate)
        m_DeflateAhead.reset();
    constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
    if (truncate)
        m_hFile = CreateFileAnew(m_LogFilePath, GENERIC_WRITE, kShare, FILE_ATTRIBUTE_NORMAL);
    else
        m_hFile = OpenFileToAppend(m_LogFilePath, GENERIC_WRITE, kShare, FILE_ATTRIBUTE_NORMAL);
    // A renamed file is written on at its end, wherever that is now.
    const LARGE_INTEGER none = {};
    LARGE_INTEGER end = {};
    if (m_hFile == INVALID_HANDLE_VALUE || (!truncate && !SetFilePointerEx(m_hFile, none, &end, FILE_END))) {
        _file_Close();
        if (m_DeflateAhead)
            m_DeflateAhead->Abandon();
        return false;
    }
    m_bWriteFailed = false;
    if (truncate) {
        m_FileBytes = 0;
        m_DeflateAhead = Zippy::CDeflateAhead::Follow(m_LogFilePath);
        return true;
    }
    // A file that does not end where this writer left it was changed by someone else: the zip
    // deflates it whole.
    if (static_cast<uint64_t>(end.QuadPart) != m_FileBytes && m_DeflateAhead)
        m_DeflateAhead->Abandon();
    m_FileBytes = static_cast<uint64_t>(end.QuadPart);
    return true;
}

bool JxLog::_file_Write(std::u16string_view text) {
    if (m_hFile == INVALID_HANDLE_VALUE)
        return false;
    const BYTE* data = reinterpret_cast<const BYTE*>(text.data());
    size_t left = text.size() * sizeof(char16_t);
    const uint64_t before = m_FileBytes;
    while (left > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(left, 0x40000000u));
        DWORD written = 0;
        if (!WriteFile(m_hFile, data, chunk, &written, nullptr) || written == 0) {
            // Traced once per file: a full disk would otherwise repeat it for every batch.
            const DWORD error = GetLastError();
            if (!m_bWriteFailed)
                JX_ENGINE_TRACE(0, u"JxSetup::Data::JxLog::_file_Write", u"Writing %s failed (error %lu)\n",
                                m_LogFilePath.c_str(), error);
            m_bWriteFailed = true;
            _unwritten_LinesLost();
            if (m_DeflateAhead)
                m_DeflateAhead->Abandon(); // the file's size is no longer known here
            // A full disk takes the part of a write that fits: the lines written after space
            // came free again (or the footer) would follow half a line, at an odd byte perhaps,
            // and no reader could read the file. The lines of this write are lost; the file ends
            // after a whole one.
            if (_file_CutBack(m_hFile, before))
                m_FileBytes = before;
            return false;
        }
        data += written;
        left -= written;
        m_FileBytes += written;
    }
    if (m_DeflateAhead && !text.empty())
        m_DeflateAhead->Written(m_FileBytes);
    return true;
}

void JxLog::_file_Flush() {
    // A failed write is not retried: the lines are dropped and the run goes on.
    _file_Write(m_WriteBuffer);
    m_WriteBuffer.clear();
}

void JxLog::_file_Close() {
    if (m_hFile != INVALID_HANDLE_VALUE)
        CloseHandle(m_hFile);
    m_hFile = INVALID_HANDLE_VALUE;
}

} // namespace JxSetup::Data
