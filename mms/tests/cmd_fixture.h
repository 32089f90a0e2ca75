// The fixture of the command-channel tests: a fresh 64-bit machine with a computer name and a
// current subject, and helpers to answer requests.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "cmdserver.h"
#include "jxmms/MmsAccessKeys.h"
#include "jxmms/MmsCmdHost.h"
#include "jxmms/MmsCmdSession.h"
#include "jxtest/machine_root.h"

namespace cmdtest {

// Waits until the condition holds, for at most ten seconds of real time (a loaded machine's bound);
// true when it held. A test waiting for a peer also stops once the side that would reach the peer
// has ended without it, so that a request that never arrives fails the test at once.
template <typename F> bool SpinUntil(F condition) {
    const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= giveUpAt)
            return false;
        std::this_thread::yield();
    }
    return true;
}

inline void SetMachineString(const std::u16string& path, const std::u16string& name,
                             const std::u16string& value, REGSAM view = 0) {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &key,
                    nullptr);
    RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * 2));
    RegCloseKey(key);
}

// A number of 4 bytes stored as a value of the type given (a REG_DWORD unless told otherwise).
inline void SetMachineDword(const std::u16string& path, const std::u16string& name, DWORD value,
                            DWORD type = REG_DWORD) {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    RegSetValueExW(key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(&value), 4);
    RegCloseKey(key);
}

// The raw bytes of a value below HKLM, empty when missing.
inline std::string MachineValueBytes(const std::u16string& path, const std::u16string& name, REGSAM view) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS)
        return {};
    BYTE data[256];
    DWORD size = sizeof data;
    std::string bytes;
    if (RegQueryValueExW(key, name.c_str(), nullptr, nullptr, data, &size) == ERROR_SUCCESS)
        bytes.assign(reinterpret_cast<char*>(data), size);
    RegCloseKey(key);
    return bytes;
}

inline Reply Answer(int status, const std::string& body = {}) {
    Reply reply;
    reply.answer.set_status(status);
    if (!body.empty())
        reply.answer.set_body(body);
    return reply;
}

inline std::string HeaderOf(const pb::MmsCmdReq& request, const std::string& name) {
    for (const auto& header : request.headers())
        if (header.name() == name)
            return header.value();
    return {};
}

inline int HeaderCount(const pb::MmsCmdReq& request, const std::string& name) {
    int count = 0;
    for (const auto& header : request.headers())
        count += header.name() == name;
    return count;
}

inline pb::MmsCmdReq GetRequest(const std::string& path) {
    pb::MmsCmdReq request;
    request.set_method(pb::MmsCmdReq::Get);
    request.set_path(path);
    return request;
}

// The command channel's socket port (7161) of 127.0.0.1 reaches the test's peer.
inline void ForwardCommandPort(jxtest::TempMachineRoot& root, uint16_t port) {
    jxplat::MachineDescription machine;
    machine.loopbackPorts = {{7161, port}};
    root.Describe(machine);
}

class CmdChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetMachineString(u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
                         u"PROCESSOR_ARCHITECTURE", u"AMD64");
        SetMachineString(u"System\\CurrentControlSet\\Control\\ComputerName\\ComputerName", u"ComputerName",
                         u"JXTEST-PC");
        SetMachineString(u"System\\CurrentControlSet\\Control\\ComputerName\\ActiveComputerName",
                         u"ComputerName", u"JXTEST-PC");
        MmsAuthSubject = 3;
        CommandServer::ForgetKeys();
        MmsCmdHostRegistry::Instance().ResetForTesting();
    }
    void TearDown() override {
        MmsAuthSubject = 0;
        MmsCmdHostRegistry::Instance().ResetForTesting();
    }

    jxtest::TempMachineRoot m_Root;
};

} // namespace cmdtest
