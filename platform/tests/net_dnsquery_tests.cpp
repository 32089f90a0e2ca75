// The stand-in's DNS reader against a UDP responder on loopback that sends answers built byte by
// byte: an answer cut inside a name's compression pointer is a bad packet, never a record.
#include <arpa/inet.h>
#include <atomic>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "jxplat/windns.h"
#include "jxplat/winerror.h"
#include "jxtest/machine_root.h"

namespace {

// Answers every query with the bytes the maker builds from the query; stops with the test.
class RawDnsResponder {
public:
    explicit RawDnsResponder(std::function<std::string(const std::string& query)> maker)
        : m_maker(std::move(maker)) {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_worker = std::thread([this] { _Run(); });
    }
    ~RawDnsResponder() {
        m_stop = true;
        m_worker.join();
        ::close(m_fd);
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(m_port); }

private:
    void _Run() {
        while (!m_stop) {
            pollfd wait{m_fd, POLLIN, 0};
            if (::poll(&wait, 1, 20) != 1)
                continue;
            char buffer[512];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n =
                ::recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (n <= 12)
                continue;
            const std::string answer = m_maker(std::string(buffer, static_cast<size_t>(n)));
            ::sendto(m_fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
        }
    }

    std::function<std::string(const std::string&)> m_maker;
    int m_fd = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_worker;
};

void Put16(std::string& out, unsigned value) {
    out += static_cast<char>((value >> 8) & 0xFF);
    out += static_cast<char>(value & 0xFF);
}

// The start of an answer: the query's id, "no error", one question and `answers` answers, the
// query's question, and the name of the first answer (a pointer to the question's name).
std::string AnswerHead(const std::string& query, unsigned answers) {
    std::string m = query.substr(0, 2);
    m += std::string("\x81\x80", 2);
    Put16(m, 1);
    Put16(m, answers);
    Put16(m, 0);
    Put16(m, 0);
    m += query.substr(12);
    m += std::string("\xC0\x0C", 2);
    return m;
}

// The query's id and question, then two answers: a record of another type whose data holds the
// name "evil.test" at offset 256, and a CNAME whose data is the first byte of a compression
// pointer to offset 256; the message ends there, before the pointer's second byte.
std::string CutInsideAPointer(const std::string& query) {
    std::string m = AnswerHead(query, 2);
    Put16(m, 16); // TXT: passed over by the reader
    Put16(m, 1);
    m += std::string("\0\0\0\x3c", 4);
    const size_t dataStart = m.size() + 2;
    const std::string name("\x04"
                           "evil"
                           "\x04"
                           "test"
                           "\x00",
                           11);
    Put16(m, static_cast<unsigned>(256 - dataStart + name.size()));
    m += std::string(256 - dataStart, '\0');
    m += name;
    m += std::string("\xC0\x0C", 2);
    Put16(m, 5); // CNAME
    Put16(m, 1);
    m += std::string("\0\0\0\x3c", 4);
    Put16(m, 1);
    m += '\xC1'; // 0xC1 0x00 would point at offset 256
    return m;
}

// Asks a responder that answers with the maker's bytes: a bad packet, and no records.
void ExpectABadPacket(std::function<std::string(const std::string&)> maker, WORD type) {
    RawDnsResponder responder(std::move(maker));
    jxplat::MachineDescription machine;
    machine.dnsServer = responder.Address();
    jxtest::TempMachineRoot root(machine);
    PDNS_RECORD records = nullptr;
    EXPECT_EQ(DnsQuery_W(u"pool.example.test", type, 0, nullptr, &records, nullptr),
              static_cast<DNS_STATUS>(DNS_ERROR_BAD_PACKET));
    EXPECT_EQ(records, nullptr);
    DnsFree(records, DnsFreeRecordList);
}

} // namespace

TEST(DnsQuery, AnAnswerCutInsideACompressionPointerIsABadPacket) {
    ExpectABadPacket(CutInsideAPointer, DNS_TYPE_A);
}

namespace {

// The query's id and question, one A record for it (127.0.0.9), the start of another, and a header
// whose count at
// `countAt` (4: questions, 6: answers, 8: authority, 10: additional) claims 65535 entries.
std::string WithAHostileCount(const std::string& query, size_t countAt) {
    std::string m = query.substr(0, 2);
    m += std::string("\x81\x80", 2);
    Put16(m, 1);
    Put16(m, 1);
    Put16(m, 0);
    Put16(m, 0);
    m.replace(countAt, 2, std::string("\xFF\xFF", 2));
    m += query.substr(12);
    m += std::string("\xC0\x0C", 2);
    Put16(m, 1); // A
    Put16(m, 1);
    m += std::string("\0\0\0\x3c", 4);
    Put16(m, 4);
    m += std::string("\x7F\0\0\x09", 4);
    // The name of a next record and the first of its fixed fields: the answer ends inside them.
    m += std::string("\xC0\x0C\0\x01", 4);
    return m;
}

} // namespace

// A header that counts far more entries than the answer holds: the reader runs into the answer's
// end and reports a bad packet, never reading past it nor returning the records it did read.
TEST(DnsQuery, AHeaderCountingMoreEntriesThanTheAnswerHoldsIsABadPacket) {
    for (size_t countAt : {4u, 6u, 8u, 10u}) {
        RawDnsResponder responder(
            [countAt](const std::string& query) { return WithAHostileCount(query, countAt); });
        jxplat::MachineDescription machine;
        machine.dnsServer = responder.Address();
        jxtest::TempMachineRoot root(machine);
        PDNS_RECORD records = nullptr;
        EXPECT_EQ(DnsQuery_W(u"pool.example.test", DNS_TYPE_A, 0, nullptr, &records, nullptr),
                  static_cast<DNS_STATUS>(DNS_ERROR_BAD_PACKET))
            << "count at " << countAt;
        EXPECT_EQ(records, nullptr) << countAt;
        DnsFree(records, DnsFreeRecordList);
    }
}

namespace {

// The query's id and question, then one CNAME whose data is a name cut short: one label, and the
// answer ends where the name's closing zero should stand.
std::string CNameCutAtTheEnd(const std::string& query) {
    std::string m = AnswerHead(query, 1);
    Put16(m, 5); // CNAME
    Put16(m, 1);
    m += std::string("\0\0\0\x3c", 4);
    Put16(m, 5);
    m += std::string("\x04"
                     "evil",
                     5);
    return m;
}

// A query asks for the name as labels, one a dot-separated part, a trailing dot left out; a name of one
// label is one label.
TEST(DnsQuery, TheQuestionHoldsTheNameLabelByLabel) {
    const struct {
        const char16_t* name;
        std::string labels;
    } cases[] = {
        {u"pool.example.test", std::string("\x04pool\x07"
                                           "example\x04test",
                                           18)},
        {u"jxhost", std::string("\x06jxhost", 7)},
        {u"pool.test.", std::string("\x04pool\x04test", 10)},
    };
    for (const auto& c : cases) {
        std::mutex lock;
        std::string question;
        RawDnsResponder responder([&](const std::string& query) {
            std::lock_guard<std::mutex> guard(lock);
            question = query.substr(12);
            return AnswerHead(query, 0);
        });
        jxplat::MachineDescription machine;
        machine.dnsServer = responder.Address();
        jxtest::TempMachineRoot root(machine);
        PDNS_RECORD records = nullptr;
        DnsQuery_W(c.name, DNS_TYPE_A, 0, nullptr, &records, nullptr);
        DnsFree(records, DnsFreeRecordList);
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(question, c.labels + std::string("\0\0\x01\0\x01", 5)) << "name " << c.labels;
    }
}

} // namespace

// A name that runs into the answer's end without its closing zero is a bad packet: no record
// carries what was read of it.
TEST(DnsQuery, ANameRunningIntoTheAnswersEndIsABadPacket) {
    ExpectABadPacket(CNameCutAtTheEnd, DNS_TYPE_CNAME);
}
