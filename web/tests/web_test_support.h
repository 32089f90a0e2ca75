// Shared pieces of the web tests: a machine whose trusted roots are the test CA, and clients whose
// time-outs no slow or loaded machine reaches.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "jxtest/machine_root.h"
#include "jxweb/HttpClient.h"
#include "testserver.h"

namespace jxwebtest {

class WebMachine {
public:
    WebMachine() : m_root(), m_pki(m_root.Path()) {
        jxplat::MachineDescription d;
        d.trustedRootCertificates = {m_pki.caPem};
        d.hostNames = {{"updates.jx.test", {"127.0.0.1"}}};
        m_root.Describe(d);
    }
    const TestPki& Pki() const { return m_pki; }
    const std::string& Path() const { return m_root.Path(); }

private:
    jxtest::TempMachineRoot m_root;
    TestPki m_pki;
};

// A test that is about a time-out sets its own, and moves the transfer clock itself where it can
// (SetTransferClockForTesting); the others never meet one.
inline std::shared_ptr<HttpClient> NewClient(HttpClient::ProgressCallback progress = {},
                                             DWORD initial = 4096) {
    auto client = std::make_shared<HttpClient>(std::move(progress), initial);
    client->SetTimeouts(60000, 60000, 60000, 60000, 60000);
    return client;
}

// Something one thread of a test waits for and another does (the server got the request, the body
// reached the progress call). The side that runs the request gives the wait up once the request
// ended without it, so a request that never reaches its peer fails the test at once instead of
// leaving a thread waiting for ever; a real-time bound stops any other broken case.
class PeerSignal {
public:
    void Set() { _Mark(m_Set); }
    void GiveUp() { _Mark(m_GivenUp); }
    // True once Set; false once given up or after 10 seconds.
    bool Wait() {
        std::unique_lock<std::mutex> hold(m_Lock);
        m_Changed.wait_for(hold, std::chrono::seconds(10), [this] { return m_Set || m_GivenUp; });
        return m_Set;
    }

private:
    void _Mark(bool& flag) {
        std::lock_guard<std::mutex> hold(m_Lock);
        flag = true;
        m_Changed.notify_all();
    }

    std::mutex m_Lock;
    std::condition_variable m_Changed;
    bool m_Set = false;
    bool m_GivenUp = false;
};

inline std::string BodyText(const HttpClient::Result& r) {
    return r.body ? std::string(r.body->begin(), r.body->begin() + r.bodyLength) : std::string();
}

inline std::u16string Wide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

inline std::string Narrow(const std::u16string& text) {
    return std::string(text.begin(), text.end());
}

} // namespace jxwebtest
