// The stand-in's System Restore client: restore points recorded in "restorepoints.jsonl" below the
// machine root, one JSON line per change (begin, end, remove), shared by every process of the
// machine under an advisory lock. The library exists only where machine.json switches the restore
// service on; "faults.systemRestore" makes the begin or the end fail as a disabled service does.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "jxplat/errhandling.h"
#include "jxplat/machine.h"
#include "jxplat/machinefiles.h"
#include "jxplat/srrestoreptapi.h"
#include "jxplat/text.h"
#include "jxplat/winerror.h"
#include "kernel/modules.h"

using nlohmann::json;

namespace jxplat {
namespace {

const char* const kRecordFile = "restorepoints.jsonl";

// The record file, open and locked for one call.
class CRestoreRecord {
public:
    explicit CRestoreRecord(bool create) {
        // O_APPEND sends every write to the end of the file, even when other processes append to
        // it. Reads use pread at explicit offsets, so they are not affected. The file is created
        // only when create is true.
        m_fd = OpenOwnFile(MachinePath(kRecordFile), (create ? O_CREAT : 0) | O_RDWR | O_APPEND);
        // If the lock cannot be taken, the descriptor is closed and the object reports not open.
        // Callers then fail rather than touch the file unlocked.
        if (m_fd >= 0 && !LockOwnFile(m_fd)) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~CRestoreRecord() {
        if (m_fd >= 0)
            ::close(m_fd); // releases the lock
    }
    CRestoreRecord(const CRestoreRecord&) = delete;
    CRestoreRecord& operator=(const CRestoreRecord&) = delete;

    bool IsOpen() const { return m_fd >= 0; }

    // The points as the lines so far leave them, by sequence number.
    std::map<LONGLONG, RestorePointRecord> Points() const {
        std::map<LONGLONG, RestorePointRecord> points;
        std::string content;
        char buffer[4096];
        ssize_t got = 0;
        // The whole file is read from offset 0 into memory. The loop stops at end of file (0) or
        // on an error (-1).
        for (off_t at = 0; (got = ::pread(m_fd, buffer, sizeof(buffer), at)) > 0; at += got)
            content.append(buffer, static_cast<size_t>(got));
        std::istringstream lines(content);
        std::string line;
        while (std::getline(lines, line)) {
            const json entry = json::parse(line, nullptr, false);
            // Lines that fail to parse, or that lack a sequence or an event, are skipped rather
            // than failing the whole read.
            if (!entry.is_object() || !entry.contains("sequence") || !entry.contains("event"))
                continue;
            const LONGLONG sequence = entry["sequence"].get<LONGLONG>();
            const std::string event = entry["event"].get<std::string>();
            // Lines are applied in file order, so the last event for a sequence sets its state. An
            // end or remove line with no begin still creates an entry, with an empty description.
            RestorePointRecord& point = points[sequence];
            point.sequence = sequence;
            if (event == "begin") {
                point.description = jxtext::Utf8ToUtf16(entry.value("description", std::string()));
                point.state = "open";
            } else if (event == "end") {
                // An end whose type is CANCELLED_OPERATION makes the point cancelled. Any other
                // type keeps it.
                point.state = entry.value("type", 0) == CANCELLED_OPERATION ? "cancelled" : "kept";
            } else if (event == "remove") {
                point.state = "removed";
            }
        }
        return points;
    }

    bool Append(const json& entry) const {
        const std::string line = entry.dump() + "\n";
        // The line goes out in a single write, and a short write is reported as failure.
        return ::write(m_fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    }

private:
    int m_fd = -1;
};

// The status block is optional here, so the same helper serves the null-status check as well.
BOOL _sr_Fail(PSTATEMGRSTATUS status, DWORD error) {
    if (status)
        status->nStatus = error;
    SetLastError(error);
    return FALSE;
}

BOOL WINAPI _sr_SetRestorePointW(PRESTOREPOINTINFOW request, PSTATEMGRSTATUS status) {
    if (!request || !status)
        return _sr_Fail(status, ERROR_INVALID_PARAMETER);
    // The sequence number is zeroed first, so every failure below leaves it at 0.
    status->llSequenceNumber = 0;
    const std::string& fault = Machine().faultSystemRestore;
    const bool begin = request->dwEventType == BEGIN_SYSTEM_CHANGE;
    if (!begin && request->dwEventType != END_SYSTEM_CHANGE)
        return _sr_Fail(status, ERROR_INVALID_DATA);
    // The fault is checked before the record is opened, so a faulted call writes nothing.
    if ((begin && fault == "begin") || (!begin && fault == "end"))
        return _sr_Fail(status, ERROR_SERVICE_DISABLED);
    // The read of Points and the Append happen under one lock. Two processes that begin at the
    // same time therefore cannot pick the same sequence number.
    CRestoreRecord record(true);
    if (!record.IsOpen())
        return _sr_Fail(status, ERROR_GEN_FAILURE);
    const std::map<LONGLONG, RestorePointRecord> points = record.Points();
    if (begin) {
        // Removed and cancelled points still count here, so numbers are never reused. For example,
        // with points 1, 2 and 5 the new point is 6.
        const LONGLONG sequence = points.empty() ? 1 : points.rbegin()->first + 1;
        size_t length = 0;
        while (length < MAX_DESC_W && request->szDescription[length])
            ++length;
        if (length == MAX_DESC_W) // no terminator inside the record
            return _sr_Fail(status, ERROR_INVALID_DATA);
        const json entry = {{"event", "begin"},
                            {"sequence", sequence},
                            {"type", request->dwRestorePtType},
                            {"description", jxtext::Utf16ToUtf8({request->szDescription, length})}};
        if (!record.Append(entry))
            return _sr_Fail(status, ERROR_GEN_FAILURE);
        status->nStatus = ERROR_SUCCESS;
        status->llSequenceNumber = sequence;
        return TRUE;
    }
    const auto found = points.find(request->llSequenceNumber);
    // Only a point that is still open can be ended. Ending it twice, or ending a removed point,
    // fails.
    if (found == points.end() || found->second.state != "open")
        return _sr_Fail(status, ERROR_INVALID_DATA);
    const json entry = {
        {"event", "end"}, {"sequence", request->llSequenceNumber}, {"type", request->dwRestorePtType}};
    if (!record.Append(entry))
        return _sr_Fail(status, ERROR_GEN_FAILURE);
    status->nStatus = ERROR_SUCCESS;
    status->llSequenceNumber = request->llSequenceNumber;
    return TRUE;
}

DWORD WINAPI _sr_RemoveRestorePoint(DWORD sequence) {
    CRestoreRecord record(true);
    if (!record.IsOpen())
        return ERROR_GEN_FAILURE;
    const std::map<LONGLONG, RestorePointRecord> points = record.Points();
    const auto found = points.find(sequence);
    // Open and kept points can be removed. A point already removed or cancelled cannot.
    if (found == points.end() || found->second.state == "removed" || found->second.state == "cancelled")
        return ERROR_INVALID_DATA;
    return record.Append({{"event", "remove"}, {"sequence", sequence}}) ? ERROR_SUCCESS : ERROR_GEN_FAILURE;
}

} // namespace

FARPROC FindSrClientExport(const char* name) {
    const std::string export_(name);
    // Export names are matched exactly and are case-sensitive. Any other name yields nullptr.
    if (export_ == "SRSetRestorePointW")
        return reinterpret_cast<FARPROC>(&_sr_SetRestorePointW);
    if (export_ == "SRRemoveRestorePoint")
        return reinterpret_cast<FARPROC>(&_sr_RemoveRestorePoint);
    return nullptr;
}

std::vector<RestorePointRecord> ReadRestorePoints() {
    std::vector<RestorePointRecord> all;
    // Reading does not create the file, so a machine with no record gives an empty list.
    CRestoreRecord record(false);
    if (!record.IsOpen())
        return all;
    // The map is ordered, so the list comes out in ascending sequence order.
    for (auto& [sequence, point] : record.Points())
        all.push_back(std::move(point));
    return all;
}

} // namespace jxplat
