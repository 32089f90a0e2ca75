// Device I/O control. The devices of the product's drivers (\\.\Name, also \\.\Global\Name) are
// Unix-domain sockets below the machine root (see MACHINE.md, "Devices"); CreateFileW opens them.
#pragma once

#include "jxplat/fileapi.h"

#define FILE_DEVICE_UNKNOWN 0x00000022
#define METHOD_BUFFERED 0
#define FILE_ANY_ACCESS 0
#define CTL_CODE(DeviceType, Function, Method, Access)                                                       \
    (((DWORD)(DeviceType) << 16) | ((DWORD)(Access) << 14) | ((DWORD)(Function) << 2) | (DWORD)(Method))

// OVERLAPPED::Internal of a call that has not completed.
#define STATUS_PENDING 0x00000103u
#define HasOverlappedIoCompleted(overlapped) ((overlapped)->Internal != STATUS_PENDING)

// Sends the code with the input to the device's driver and copies its answer to the output. The
// driver's error comes back as the last error; with ERROR_MORE_DATA the output holds what the
// driver sent. On a handle opened with FILE_FLAG_OVERLAPPED, a call with an OVERLAPPED whose driver
// answers "pending" returns FALSE with ERROR_IO_PENDING; the driver's later answer completes it
// (output, result and count in the OVERLAPPED, its event set). Otherwise the call completes before
// it returns (with an OVERLAPPED: result and count in it, its event set).
BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                     LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned, LPOVERLAPPED overlapped);
// The result of an overlapped call: TRUE with the count, or FALSE with its error as the last error.
// A call still pending: FALSE with ERROR_IO_INCOMPLETE, or, with `wait`, the result once it completes.
BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL wait);
// Cancel the pending calls of a device handle that this thread made (CancelIo), or the one of the
// OVERLAPPED, or all of them when it is null (CancelIoEx; FALSE with ERROR_NOT_FOUND when none
// runs). A cancelled call completes with ERROR_OPERATION_ABORTED; closing the handle cancels every
// call that still runs. A late answer of the driver is dropped.
BOOL CancelIo(HANDLE file);
BOOL CancelIoEx(HANDLE file, LPOVERLAPPED overlapped);

namespace jxplat {
// Whether this process holds an open handle of a driver's device.
bool ProcessHoldsDeviceHandle();
// The host path of the socket behind a device name ("QuorvelControlDevice3"): <root>/devices/<name
// in lower case>.
std::string DeviceSocketPath(const std::u16string& deviceName);
} // namespace jxplat
