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
#include <vector>

#include <gtest/gtest.h>

#include "jxplat/text.h"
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

namespace {

// One resource record: its name as the bytes that stand in its place, type, TTL and data.
void PutRecord(std::string& m, const std::string& name, unsigned type, uint32_t ttl,
               const std::string& data) {
    m += name;
    Put16(m, type);
    Put16(m, 1);
    Put16(m, ttl >> 16);
    Put16(m, ttl & 0xFFFF);
    Put16(m, static_cast<unsigned>(data.size()));
    m += data;
}

// An answer to a query for pool.example.test (the question's name at offset 12, "example" at 17):
// a CNAME and a TXT and an A record answer, an A record of the authority and one of the additional
// records, an AAAA record among them. Names stand whole, compressed in full, or a label before a
// pointer.
std::string ThreeSections(const std::string& query) {
    std::string m = query.substr(0, 2);
    m += std::string("\x81\x80", 2);
    Put16(m, 1);
    Put16(m, 3);
    Put16(m, 1);
    Put16(m, 2);
    m += query.substr(12);
    const std::string toQuestion("\xC0\x0C", 2);
    const std::string example("\xC0\x11", 2);
    PutRecord(m, toQuestion, 5, 60,
              std::string("\x04"
                          "edge",
                          5) +
                  example);
    PutRecord(m, toQuestion, 16, 60,
              std::string("\x03"
                          "txt",
                          4));
    PutRecord(m,
              std::string("\x04"
                          "edge"
                          "\x07"
                          "example"
                          "\x04"
                          "test",
                          18) +
                  std::string(1, '\0'),
              1, 300, std::string("\x0A\0\0\x07", 4));
    PutRecord(m,
              std::string("\x02"
                          "ns",
                          3) +
                  example,
              1, 0x12345, std::string("\x0A\0\0\x35", 4));
    PutRecord(m, toQuestion, 28, 60, std::string(16, '\x01'));
    PutRecord(m, toQuestion, 1, 60, std::string("\x0A\0\0\x08", 4));
    return m;
}

std::string Dotted(DWORD networkOrder) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr address{};
    address.s_addr = networkOrder;
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

// A record as a line: section, type, name, TTL and its address or target.
std::string Describe(const DNS_RECORDW& r) {
    std::string line = std::to_string(r.Flags.S.Section) + " " + std::to_string(r.wType) + " " +
                       jxtext::Utf16ToUtf8(r.pName) + " " + std::to_string(r.dwTtl) + " ";
    return line + (r.wType == DNS_TYPE_CNAME ? jxtext::Utf16ToUtf8(r.Data.CNAME.pNameHost)
                                             : Dotted(r.Data.A.IpAddress));
}

std::vector<std::string> Ask(const std::string& server, const char16_t* name, DNS_STATUS* status) {
    jxplat::MachineDescription machine;
    machine.dnsServer = server;
    machine.hostNames = {{"Jx-Host", {"127.0.0.5", "::1", "127.0.0.6"}}};
    jxtest::TempMachineRoot root(machine);
    PDNS_RECORD records = nullptr;
    *status = DnsQuery_W(name, DNS_TYPE_A, 0, nullptr, &records, nullptr);
    std::vector<std::string> lines;
    for (PDNS_RECORD r = records; r; r = r->pNext)
        lines.push_back(Describe(*r));
    DnsFree(records, DnsFreeRecordList);
    return lines;
}

} // namespace

// The records come back in the answer's order with their sections, names (pointers followed from
// wherever they stand), TTLs and addresses or targets; records of other types are passed over.
TEST(DnsQuery, AnAnswersRecordsComeBackInOrderWithTheirSections) {
    RawDnsResponder responder(ThreeSections);
    DNS_STATUS status = -1;
    const std::vector<std::string> lines = Ask(responder.Address(), u"pool.example.test", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "1 5 pool.example.test 60 edge.example.test",
                         "1 1 edge.example.test 300 10.0.0.7",
                         "2 1 ns.example.test 74565 10.0.0.53",
                         "3 1 pool.example.test 60 10.0.0.8",
                     }));
}

// The answer's header decides before any record is read: another query's id, a message that is no
// answer, each error code of the server; an answer without records says so.
TEST(DnsQuery, TheAnswersHeaderDecidesTheResult) {
    const struct {
        const char* what;
        unsigned idDelta;
        unsigned flags;
        DNS_STATUS status;
    } cases[] = {
        {"another query's id", 1, 0x8180, DNS_ERROR_BAD_PACKET},
        {"a query, not an answer", 0, 0x0100, DNS_ERROR_BAD_PACKET},
        {"format error", 0, 0x8181, DNS_ERROR_RCODE_FORMAT_ERROR},
        {"server failure", 0, 0x8182, DNS_ERROR_RCODE_SERVER_FAILURE},
        {"no such name", 0, 0x8183, DNS_ERROR_RCODE_NAME_ERROR},
        {"not implemented", 0, 0x8184, DNS_ERROR_RCODE_NOT_IMPLEMENTED},
        {"refused", 0, 0x8185, DNS_ERROR_RCODE_REFUSED},
        {"no records", 0, 0x8180, DNS_INFO_NO_RECORDS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawDnsResponder responder([&c](const std::string& query) {
            std::string m;
            Put16(m, ((static_cast<unsigned char>(query[0]) << 8 | static_cast<unsigned char>(query[1])) +
                      c.idDelta) &
                         0xFFFF);
            Put16(m, c.flags);
            Put16(m, 1);
            m += std::string(6, '\0');
            return m + query.substr(12);
        });
        DNS_STATUS status = -1;
        EXPECT_TRUE(Ask(responder.Address(), u"pool.example.test", &status).empty());
        EXPECT_EQ(status, c.status);
    }
}

// Without a DNS server the machine's host names answer, ignoring case: their IPv4 addresses in
// order; a name the machine does not know does not exist.
TEST(DnsQuery, WithoutAServerTheMachinesHostNamesAnswer) {
    const struct {
        const char16_t* name;
        DNS_STATUS status;
        std::vector<std::string> lines;
    } cases[] = {
        {u"jx-host", 0, {"1 1 jx-host 3600 127.0.0.5", "1 1 jx-host 3600 127.0.0.6"}},
        {u"JX-HOST.", 0, {"1 1 JX-HOST 3600 127.0.0.5", "1 1 JX-HOST 3600 127.0.0.6"}},
        {u"jx-host.example", DNS_ERROR_RCODE_NAME_ERROR, {}},
    };
    for (const auto& c : cases) {
        DNS_STATUS status = -1;
        EXPECT_EQ(Ask("", c.name, &status), c.lines) << jxtext::Utf16ToUtf8(c.name);
        EXPECT_EQ(status, c.status) << jxtext::Utf16ToUtf8(c.name);
    }
}

// The server is an IPv4 address with its port; a server text without either is no server to ask,
// and a query without a name or a place for its records is refused before anything is sent.
TEST(DnsQuery, AServerTextWithoutAnAddressAndPortOrAQueryWithoutANameIsRefused) {
    for (const char* server : {"127.0.0.1", "::1:53"}) {
        DNS_STATUS status = -1;
        EXPECT_TRUE(Ask(server, u"jx-host", &status).empty()) << server;
        EXPECT_EQ(status, static_cast<DNS_STATUS>(ERROR_INVALID_PARAMETER)) << server;
    }
    jxtest::TempMachineRoot root;
    PDNS_RECORD records = nullptr;
    EXPECT_EQ(DnsQuery_W(nullptr, DNS_TYPE_A, 0, nullptr, &records, nullptr),
              static_cast<DNS_STATUS>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(DnsQuery_W(u"", DNS_TYPE_A, 0, nullptr, &records, nullptr),
              static_cast<DNS_STATUS>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(DnsQuery_W(u"jx-host", DNS_TYPE_A, 0, nullptr, nullptr, nullptr),
              static_cast<DNS_STATUS>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(records, nullptr);
}

namespace {

// The query's id and question, then one CNAME whose data is the given name bytes.
std::string CNameWithName(const std::string& query, const std::string& name) {
    std::string m = AnswerHead(query, 1);
    Put16(m, 5); // CNAME
    Put16(m, 1);
    m += std::string("\0\0\0\x3c", 4);
    Put16(m, static_cast<unsigned>(name.size()));
    m += name;
    return m;
}

} // namespace

// A label longer than what is left of the answer, or one whose length byte has the bits that no
// label may have (0x40, 0x80): a bad packet, never a name.
TEST(DnsQuery, ALabelPastTheEndOrOfAnUnknownKindIsABadPacket) {
    for (const std::string& name : {std::string("\x09"
                                                "evil",
                                                5),
                                    std::string("\x44"
                                                "evil\0",
                                                6),
                                    std::string("\x84"
                                                "evil\0",
                                                6)}) {
        SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(name[0])));
        ExpectABadPacket([name](const std::string& query) { return CNameWithName(query, name); },
                         DNS_TYPE_CNAME);
    }
}

namespace {

// An answer whose one A record (127.0.0.9) has a name reached through `pointers` compression
// pointers in a row: its own (the one the answer's head ends with), then a chain of pointers after
// the record, the last of them pointing at the question's name.
std::string WithAPointerChain(const std::string& query, size_t pointers) {
    std::string m = AnswerHead(query, 1);
    const size_t nameAt = m.size() - 2;
    PutRecord(m, std::string(), 1, 60, std::string("\x7F\0\0\x09", 4));
    size_t previous = 12;
    for (size_t i = 1; i < pointers; ++i) {
        const size_t at = m.size();
        Put16(m, 0xC000 | static_cast<unsigned>(previous));
        previous = at;
    }
    m[nameAt] = static_cast<char>(0xC0 | (previous >> 8));
    m[nameAt + 1] = static_cast<char>(previous & 0xFF);
    return m;
}

} // namespace

// A name follows at most 32 compression pointers: one more is a bad packet (a loop of pointers
// ends there too).
TEST(DnsQuery, ANameFollowsAtMost32CompressionPointers) {
    for (const size_t pointers : {size_t{1}, size_t{32}}) {
        RawDnsResponder responder(
            [pointers](const std::string& query) { return WithAPointerChain(query, pointers); });
        DNS_STATUS status = -1;
        EXPECT_EQ(Ask(responder.Address(), u"pool.example.test", &status),
                  (std::vector<std::string>{"1 1 pool.example.test 60 127.0.0.9"}))
            << pointers;
        EXPECT_EQ(status, 0) << pointers;
    }
    ExpectABadPacket([](const std::string& query) { return WithAPointerChain(query, 33); }, DNS_TYPE_A);
}
