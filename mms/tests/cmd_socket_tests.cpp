// The socket transport against the tests' command server: hello and key exchange, stored session
// keys, stale keys, hostile and broken answers, and the legacy file transfer.
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <thread>

#include "cmd_fixture.h"
#include "hostile_measure.h"
#include "jxplat/text.h"
#include "jxtest/machine_root.h"
#include "jxweb/TransferPolicy.h"

using namespace cmdtest;

namespace {

const char16_t kRestricted[] = u"SOFTWARE\\TOLVANE\\Qrv ManagementServer\\Restricted";

pb::MmsCmdReq Request(const std::string& path) {
    pb::MmsCmdReq request;
    request.set_path(path);
    return request;
}

class SocketSession : public CmdChannelTest {
protected:
    void DeleteStoredKeys() {
        for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
            HKEY key = nullptr;
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRestricted, 0, KEY_ALL_ACCESS | view, &key) ==
                ERROR_SUCCESS) {
                RegDeleteValueW(key, u"MmsAesKey");
                RegCloseKey(key);
            }
        }
    }
    int Exchange(MmsCmdSocketSession& session, pb::MmsCmdReq request, pb::MmsCmdResp& answer) {
        session.Send(request, answer, 5);
        return answer.status();
    }
};

} // namespace

TEST_F(SocketSession, FirstExchangeSendsHelloAndStoresTheNewKeyInBothViews) {
    CommandServer server(2);
    server.SetHandler([](const pb::MmsCmdReq& r) { return Answer(200, "info:" + r.path()); });
    MmsCmdHost host(MmsHostMain, 0, server.Address());
    MmsCmdSocketSession session(host);
    pb::MmsCmdResp answer;
    ASSERT_EQ(Exchange(session, Request("api/common/serverinfo"), answer), 200);
    EXPECT_EQ(answer.body(), "info:api/common/serverinfo");
    EXPECT_TRUE(session.IsConnected());
    EXPECT_NE(session.GetPeerDescription(), u"-");

    ASSERT_EQ(server.Hellos().size(), 1u);
    const Hello hello = server.Hellos()[0];
    const GUID guid = MmsAccessParam::MachineGuid::Get(-1);
    EXPECT_EQ(hello.marker, 2);
    EXPECT_EQ(hello.guid, std::string(reinterpret_cast<const char*>(&guid), 16));
    EXPECT_EQ(hello.kind, 2);
    EXPECT_EQ(hello.name, "JXTEST-PC");
    EXPECT_EQ(server.KeyExchanges(), 1);

    const std::string key = CommandServer::KeyTable()[hello.guid];
    EXPECT_EQ(MachineValueBytes(kRestricted, u"MmsAesKey", KEY_WOW64_64KEY), key);
    EXPECT_EQ(MachineValueBytes(kRestricted, u"MmsAesKey", KEY_WOW64_32KEY), key);
    EXPECT_EQ(LoadSessionKey(-1), key);

    // The connection and the key are reused: the next request carries sequence 2.
    ASSERT_EQ(Exchange(session, Request("b"), answer), 200);
    EXPECT_EQ(server.Connections(), 1);
    EXPECT_EQ(server.Requests()[0].sequence(), 1);
    EXPECT_EQ(server.Requests()[1].sequence(), 2);

    // A new session of the same subject starts with the stored key; the exchange subject says 5.
    MmsCmdSocketSession second(host);
    ASSERT_EQ(Exchange(second, Request("c"), answer), 200);
    EXPECT_EQ(server.KeyExchanges(), 1);
    EXPECT_EQ(server.Connections(), 2);
}

TEST_F(SocketSession, AStaleKeyIsReplacedOnceAndTheRequestRepeated) {
    CommandServer server(2);
    server.SetHandler([](const pb::MmsCmdReq&) { return Answer(200); });
    MmsCmdHost host(MmsHostMain, 0, server.Address());
    MmsCmdSocketSession session(host);
    pb::MmsCmdResp answer;
    ASSERT_EQ(Exchange(session, Request("a"), answer), 200);
    const std::string oldKey = LoadSessionKey(-1);
    CommandServer::ForgetKeys();
    ASSERT_EQ(Exchange(session, Request("b"), answer), 200);
    EXPECT_EQ(server.KeyExchanges(), 2);
    EXPECT_NE(LoadSessionKey(-1), oldKey);
    EXPECT_EQ(server.Requests().size(), 2u); // the rejected frame was never a request
}

// Each broken answer ends with its status and a closed connection; the next request reconnects.
TEST_F(SocketSession, BrokenAndHostileAnswersCloseTheConnection) {
    struct Case {
        Fault fault;
        int count;
        int status;
    };
    for (const Case& c : {Case{Fault::DropMidFrame, 1, 18}, Case{Fault::OversizedLength, 1, 18},
                          Case{Fault::CorruptDigest, 2, 24}, Case{Fault::BadPadding, 1, 20},
                          Case{Fault::BadAck, 1, 18}, Case{Fault::EmptyFrame, 1, 17},
                          Case{Fault::SlowPeer, 1, 200}, Case{Fault::CorruptDigest, 1, 200}}) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        CommandServer::ForgetKeys();
        CommandServer server(2);
        server.SetHandler([](const pb::MmsCmdReq&) { return Answer(200, std::string(300, 'x')); });
        MmsCmdHost host(MmsHostMain, 0, server.Address());
        MmsCmdSocketSession session(host);
        pb::MmsCmdResp answer;
        if (c.fault != Fault::BadAck)
            ASSERT_EQ(Exchange(session, Request("warm"), answer), 200);
        else
            DeleteStoredKeys(); // the key request comes first only without a key
        server.SetFault(c.fault, c.count);
        EXPECT_EQ(Exchange(session, Request("x"), answer), c.status);
        EXPECT_EQ(session.IsConnected(), c.status == 200);
        server.SetFault(Fault::None, 0);
        EXPECT_EQ(Exchange(session, Request("again"), answer), 200);
        EXPECT_EQ(answer.body(), std::string(300, 'x'));
    }
}

TEST_F(SocketSession, AKeyOfTheWrongLengthIsRefusedAndTheStoredKeyKept) {
    CommandServer server(2);
    server.SetHandler([](const pb::MmsCmdReq&) { return Answer(200); });
    const std::string stored(16, '\x42');
    ASSERT_TRUE(StoreSessionKey(-1, stored));
    server.SetFault(Fault::KeyOf32Bytes, 1);
    MmsCmdHost host(MmsHostMain, 0, server.Address());
    MmsCmdSocketSession session(host);
    pb::MmsCmdResp answer;
    EXPECT_EQ(Exchange(session, Request("a"), answer), 20);
    EXPECT_FALSE(session.IsConnected());
    EXPECT_EQ(LoadSessionKey(-1), stored);
}

TEST_F(SocketSession, NoServerIsATransportFailure) {
    CommandServer server(2);
    const std::string address = server.Address().substr(0, server.Address().rfind('.')) + ".250";
    MmsCmdHost host(MmsHostMain, 0, address);
    MmsCmdSocketSession session(host);
    pb::MmsCmdResp answer;
    EXPECT_EQ(Exchange(session, Request("a"), answer), 11);
    EXPECT_EQ(session.GetPeerDescription(), u"-");
}

TEST_F(SocketSession, SessionKeysBelongToSubjects) {
    MmsAuthSubject = 0;
    EXPECT_FALSE(StoreSessionKey(-1, std::string(16, 'k')));
    EXPECT_FALSE(StoreSessionKey(1, std::string(15, 'k')));
    for (int subject : {1, 2, 4}) {
        ASSERT_TRUE(StoreSessionKey(subject, std::string(16, static_cast<char>('a' + subject))));
    }
    EXPECT_EQ(MachineValueBytes(kRestricted, u"ClientAesKey", KEY_WOW64_32KEY), std::string(16, 'b'));
    EXPECT_EQ(MachineValueBytes(kRestricted, u"ExchangeAesKey", KEY_WOW64_32KEY), std::string(16, 'c'));
    EXPECT_EQ(LoadSessionKey(5), std::string(16, 'e')); // main, sub and secondary share one key
}

namespace {

class LegacyTransfer : public SocketSession {
protected:
    std::u16string HostFile(const std::string& name) {
        return jxtext::Utf8ToUtf16("Z:" + m_Root.Path() + "/" + name);
    }
    std::string HostPath(const std::string& name) { return m_Root.Path() + "/" + name; }
    // Downloads `content` into the host file `name`, one byte per frame; before each frame is sent,
    // `pace` runs with the count of frames so far. With a label, the cost is printed as a line.
    int DownloadByteFrames(const std::string& content, const std::string& name,
                           std::function<void(size_t)> pace, const std::string& measured = "",
                           const jxwebtest::TestTransferClock* clock = nullptr);
};

pb::MmsCmdReq LegacyRequest(const std::string& header, const std::u16string& file) {
    pb::MmsCmdReq request = Request("api/legacy");
    auto* h = request.add_headers();
    h->set_name(header);
    h->set_value(jxtext::Utf16ToUtf8(file));
    return request;
}

std::string Pattern(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>(i * 131 + i / 7);
    return s;
}

size_t HostFileSize(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<size_t>(info.st_size) : 0;
}

void WriteHost(const std::string& path, const std::string& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// An answer after which the server receives an upload of that many bytes.
Reply UploadOf(size_t bytes) {
    Reply reply = Answer(200);
    reply.uploadBytes = bytes;
    return reply;
}

} // namespace

int LegacyTransfer::DownloadByteFrames(const std::string& content, const std::string& name,
                                       std::function<void(size_t)> pace, const std::string& measured,
                                       const jxwebtest::TestTransferClock* clock) {
    CommandServer server(2);
    server.SetHandler([&](const pb::MmsCmdReq&) {
        pb::MmsCmdLegacyResp legacy;
        legacy.set_filesize(std::to_string(content.size()));
        Reply reply = Answer(200, legacy.SerializeAsString());
        reply.download = content;
        reply.downloadChunk = 1;
        reply.paceDownload = [&, frames = size_t(0)]() mutable {
            pace(++frames);
            return true;
        };
        return reply;
    });
    MmsCmdHost host(MmsHostMain, 0, server.Address());
    MmsCmdSocketSession session(host);
    pb::MmsCmdResp answer;
    pb::MmsCmdReq request = LegacyRequest("TolvaneLegacyDownloadFile", HostFile(name));
    std::optional<jxwebtest::HostileMeasure> measure;
    if (!measured.empty())
        measure.emplace(measured, clock);
    session.Send(request, answer, 5);
    if (measure)
        measure->Done();
    return answer.status();
}

TEST_F(LegacyTransfer, UploadSendsTheWholeFileAfterTheAnswer) {
    CommandServer server(2);
    const std::string content = Pattern(200000);
    WriteHost(HostPath("up.bin"), content);
    server.SetHandler([&](const pb::MmsCmdReq&) { return UploadOf(content.size()); });
    MmsCmdHost host(MmsHostMain, 0, server.Address());
    MmsCmdSocketSession session(host);
    pb::MmsCmdResp answer;
    ASSERT_EQ(Exchange(session, LegacyRequest("TolvaneLegacyUploadFile", HostFile("up.bin")), answer), 200);
    ASSERT_EQ(server.Uploads(1).size(), 1u);
    EXPECT_EQ(server.Uploads()[0], content);
    // The connection stays in step: the next request is answered.
    server.SetHandler([](const pb::MmsCmdReq&) { return Answer(200, "next"); });
    ASSERT_EQ(Exchange(session, Request("n"), answer), 200);
    EXPECT_EQ(answer.body(), "next");

    // A file that is not there: 26, and the connection the server waits on is closed.
    EXPECT_EQ(Exchange(session, LegacyRequest("TolvaneLegacyUploadFile", HostFile("missing.bin")), answer),
              26);
    EXPECT_FALSE(session.IsConnected());
}

// A download that comes a byte per frame, each frame in time, half a second of the transfer clock
// apart: the file has its own deadline (its size at the slowest rate a peer may keep, after the
// time-out), so the download ends as a frame not received (18) and leaves nothing behind. Unpaced,
// the same download arrives whole.
TEST_F(LegacyTransfer, ADownloadOfDrippedFramesEndsAtItsDeadline) {
    const std::string content = Pattern(3000);
    for (bool dripped : {true, false}) {
        jxwebtest::TestTransferClock clock;
        // Each frame is taken in before the clock moves on, so no frame is late by itself.
        const int status = DownloadByteFrames(
            content, "drip.bin",
            [&](size_t frames) {
                if (!dripped)
                    return;
                for (int i = 0; i < 2000 && HostFileSize(HostPath("drip.bin.jxtmp")) < frames; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                clock.Advance(500);
            },
            dripped ? "legacy download a byte per frame, dripped" : "legacy download a byte per frame",
            &clock);
        EXPECT_EQ(status, dripped ? 18 : 200) << dripped;
        EXPECT_EQ(access(HostPath("drip.bin").c_str(), F_OK) == 0, !dripped);
        EXPECT_NE(access(HostPath("drip.bin.jxtmp").c_str(), F_OK), 0);
        unlink(HostPath("drip.bin").c_str());
    }
}

// The download's deadline is a moment of the transfer clock (the time-out and the file's size at
// the slowest rate, from the download's start): the transfer clock reaching it between two frames
// ends the download (18), a millisecond short of it does not. Each frame is in time by itself:
// the clock moves while the client waits for the next frame, in two steps so that no frame's own
// deadline passes.
TEST_F(LegacyTransfer, ADownloadEndsWhenTheClockReachesItsDeadline) {
    const std::string content = Pattern(300);
    const unsigned long long deadline = CTransferPolicy::DeadlineFor(content.size(), 5000);
    for (const unsigned long long reached : {deadline - 1, deadline}) {
        SCOPED_TRACE(reached);
        jxwebtest::TestTransferClock clock;
        const int status = DownloadByteFrames(content, "edge.bin", [&](size_t frames) {
            if (frames <= 2) {
                SpinUntil([&] { return HostFileSize(HostPath("edge.bin.jxtmp")) >= frames; });
                clock.Advance(frames == 1 ? 4000 : reached - 4000);
            }
        });
        EXPECT_EQ(status, reached < deadline ? 200 : 18);
        EXPECT_EQ(access(HostPath("edge.bin").c_str(), F_OK) == 0, reached < deadline);
        unlink(HostPath("edge.bin").c_str());
    }
}

TEST_F(LegacyTransfer, DownloadWritesTheAnnouncedBytesOrNothing) {
    struct Case {
        std::string size;
        int result;
        size_t sent;
        int status;
    };
    const std::string content = Pattern(150000);
    for (const Case& c :
         {Case{"150000", 0, 150000, 200}, Case{"0", 0, 0, 27}, Case{"abc", 0, 0, 27},
          Case{"150000", 3, 0, 200}, Case{"100000", 0, 150000, 20}, Case{"200000", 0, 150000, 18}}) {
        SCOPED_TRACE(c.size + "/" + std::to_string(c.sent));
        CommandServer server(2);
        server.SetHandler([&](const pb::MmsCmdReq&) {
            pb::MmsCmdLegacyResp legacy;
            legacy.set_filesize(c.size);
            legacy.set_result(c.result);
            Reply reply = Answer(200, legacy.SerializeAsString());
            reply.download = content.substr(0, c.sent);
            return reply;
        });
        MmsCmdHost host(MmsHostMain, 0, server.Address());
        MmsCmdSocketSession session(host);
        pb::MmsCmdResp answer;
        WriteHost(HostPath("down.bin"), "old"); // a failed download leaves the target as it was
        // A short download waits for the rest: the server ends the connection when the test ends it.
        pb::MmsCmdReq request = LegacyRequest("TolvaneLegacyDownloadFile", HostFile("down.bin"));
        if (c.status == 18) {
            answer.Clear();
            session.Send(request, answer, 1);
        } else {
            Exchange(session, request, answer);
        }
        EXPECT_EQ(answer.status(), c.status);
        const bool written = c.status == 200 && c.result == 0;
        EXPECT_EQ(jxtest::ReadHostFile(HostPath("down.bin")), written ? content : "old");
        EXPECT_NE(access(HostPath("down.bin.jxtmp").c_str(), F_OK), 0);
        EXPECT_EQ(session.IsConnected(), c.status == 200);
    }
    // An answer body that is no legacy answer: 4.
    CommandServer server(2);
    server.SetHandler([](const pb::MmsCmdReq&) { return Answer(200, std::string("\x0A\xFF", 2)); });
    MmsCmdHost host(MmsHostMain, 0, server.Address());
    MmsCmdSocketSession session(host);
    pb::MmsCmdResp answer;
    EXPECT_EQ(Exchange(session, LegacyRequest("TolvaneLegacyDownloadFile", HostFile("d.bin")), answer), 4);
}

// Only an OK answer starts the legacy transfer: after any other the file is neither received nor
// sent, the answer's status stands, and the connection stays in step for the next request.
TEST_F(LegacyTransfer, OnlyAnOkAnswerStartsATransfer) {
    const std::string content = Pattern(3000);
    WriteHost(HostPath("up.bin"), content);
    struct Case {
        const char* header;
        const char* file;
        int status;
    };
    for (const Case& c : {Case{"TolvaneLegacyDownloadFile", "down.bin", 404},
                          Case{"TolvaneLegacyUploadFile", "up.bin", 500}}) {
        SCOPED_TRACE(c.header);
        CommandServer server(2);
        server.SetHandler([&](const pb::MmsCmdReq& r) {
            if (r.path() == "n")
                return Answer(200, "next");
            pb::MmsCmdLegacyResp legacy;
            legacy.set_filesize(std::to_string(content.size()));
            return Answer(c.status, legacy.SerializeAsString());
        });
        MmsCmdHost host(MmsHostMain, 0, server.Address());
        MmsCmdSocketSession session(host);
        pb::MmsCmdReq request = LegacyRequest(c.header, HostFile(c.file));
        pb::MmsCmdResp answer;
        session.Send(request, answer, 1);
        EXPECT_EQ(answer.status(), c.status);
        EXPECT_NE(access(HostPath("down.bin").c_str(), F_OK), 0);
        EXPECT_NE(access(HostPath("down.bin.jxtmp").c_str(), F_OK), 0);
        EXPECT_TRUE(server.Uploads().empty());
        ASSERT_EQ(Exchange(session, Request("n"), answer), 200);
        EXPECT_EQ(answer.body(), "next");
    }
}

TEST(LegacyDiskSpace, TheMarginStaysFreeBeyondTheFile) {
    jxtest::TempMachineRoot root;
    ULARGE_INTEGER available{}, total{}, free{};
    const std::u16string folder = jxtext::Utf8ToUtf16("Z:" + root.Path() + "/");
    ASSERT_TRUE(GetDiskFreeSpaceExW(folder.c_str(), &available, &total, &free));
    const std::u16string file = folder + u"f.bin";
    const ULONGLONG margin = 20ull << 20;
    EXPECT_FALSE(HasInsufficientDiskFreeSpace(file, 1));
    EXPECT_TRUE(HasInsufficientDiskFreeSpace(file, free.QuadPart - margin + (64ull << 20)));
    EXPECT_TRUE(HasInsufficientDiskFreeSpace(file, free.QuadPart + 1));
}

// The space is asked of the target's own folder: where that folder cannot answer, no other folder's
// space stands in for it, and the transfer goes on to fail or succeed on the write itself.
TEST(LegacyDiskSpace, OnlyTheTargetsFolderIsAsked) {
    jxtest::TempMachineRoot root;
    const std::u16string missing = jxtext::Utf8ToUtf16("Z:" + root.Path() + "/no-such-folder/f.bin");
    EXPECT_FALSE(HasInsufficientDiskFreeSpace(missing, ~0ull));
    EXPECT_FALSE(HasInsufficientDiskFreeSpace(u"C:\\no-such-folder\\f.bin", ~0ull));
}

// Frames that break a download: an empty first frame (17), a first frame that fails its check or
// does not decrypt (24), an empty later frame (20). Each ends the transfer with its result, closes
// the connection and leaves the target as it was and no partial file. The same frames in order
// are a download that arrives whole.
TEST_F(LegacyTransfer, ABrokenDownloadFrameEndsTheTransferWithItsResult) {
    enum class First { Clear, Empty, Encrypted, DamagedDigest, ShortCipher };
    struct Case {
        const char* name;
        First first;
        std::string rest;
        int status;
    };
    const Case cases[] = {
        {"whole", First::Encrypted, "56789", 200},
        {"empty first frame", First::Empty, "", 17},
        {"damaged digest", First::DamagedDigest, "56789", 24},
        {"cipher not whole blocks", First::ShortCipher, "56789", 24},
        {"first frame in clear", First::Clear, "56789", 24},
        {"empty later frame", First::Encrypted, "", 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CommandServer server(2);
        server.SetHandler([&](const pb::MmsCmdReq&) {
            pb::MmsCmdLegacyResp legacy;
            legacy.set_filesize("10");
            Reply reply = Answer(200, legacy.SerializeAsString());
            reply.downloadFrames = [&](const std::string& key) {
                std::string first;
                switch (c.first) {
                case First::Clear:
                    first = std::string(60, '0');
                    break;
                case First::Empty:
                    break;
                case First::Encrypted:
                    first = EncryptFrame(key, "01234");
                    break;
                case First::DamagedDigest:
                    first = EncryptFrame(key, "01234");
                    first.back() = static_cast<char>(first.back() ^ 1);
                    break;
                case First::ShortCipher: {
                    const std::string body =
                        std::string(1, '\0') + std::string(16, 'i') + std::string(17, 'c');
                    first = body + Sha256(body);
                    break;
                }
                }
                return std::vector<std::string>{first, c.rest};
            };
            return reply;
        });
        MmsCmdHost host(MmsHostMain, 0, server.Address());
        MmsCmdSocketSession session(host);
        pb::MmsCmdResp answer;
        WriteHost(HostPath("down.bin"), "old");
        EXPECT_EQ(Exchange(session, LegacyRequest("TolvaneLegacyDownloadFile", HostFile("down.bin")), answer),
                  c.status);
        EXPECT_EQ(jxtest::ReadHostFile(HostPath("down.bin")), c.status == 200 ? "0123456789" : "old");
        EXPECT_NE(access(HostPath("down.bin.jxtmp").c_str(), F_OK), 0);
        EXPECT_EQ(session.IsConnected(), c.status == 200);
    }
}

// What the file system refuses ends a download with its result before or while the bytes arrive: a
// size the disk cannot hold with its 20 MiB margin (28, before a byte is read), a folder that is not
// there (27), a disk that fills (27), a complete file that cannot take the target's name (27). The
// target stays as it was and no partial file is left.
TEST_F(LegacyTransfer, ADownloadTheFileSystemRefusesLeavesTheTargetAsItWas) {
    struct Case {
        const char* name;
        std::string size;
        const char16_t* target;
        bool diskFull;
        bool moveFails;
        int status;
    };
    const std::string content = Pattern(150000);
    const Case cases[] = {
        {"written", "150000", u"C:\\down\\d.bin", false, false, 200},
        {"no room", "1000000000000000000", u"C:\\down\\d.bin", false, false, 28},
        {"no folder", "150000", u"C:\\down\\missing\\d.bin", false, false, 27},
        {"disk fills", "150000", u"C:\\down\\d.bin", true, false, 27},
        {"name held", "150000", u"C:\\down\\d.bin", false, true, 27},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        jxplat::MachineDescription machine;
        machine.faultDiskFull = c.diskFull;
        machine.faultDiskFullAfterBytes = 70000;
        machine.faultDiskFullFolder = "C:\\down";
        if (c.moveFails)
            machine.faultMoveFails = {jxtext::Utf16ToUtf8(c.target) + ".jxtmp"};
        m_Root.Describe(machine);
        CreateDirectoryW(u"C:\\down", nullptr);
        jxtest::WriteMachineFile(u"C:\\down\\d.bin", "old");
        CommandServer server(2);
        server.SetHandler([&](const pb::MmsCmdReq&) {
            pb::MmsCmdLegacyResp legacy;
            legacy.set_filesize(c.size);
            Reply reply = Answer(200, legacy.SerializeAsString());
            reply.download = c.status == 28 ? std::string() : content;
            return reply;
        });
        MmsCmdHost host(MmsHostMain, 0, server.Address());
        MmsCmdSocketSession session(host);
        pb::MmsCmdResp answer;
        const std::u16string target = c.target;
        EXPECT_EQ(Exchange(session, LegacyRequest("TolvaneLegacyDownloadFile", target), answer), c.status);
        EXPECT_EQ(jxtest::ReadHostFile(jxplat::WindowsToHostPath(u"C:\\down\\d.bin")),
                  c.status == 200 ? content : "old");
        EXPECT_FALSE(jxtest::MachinePathExists(target + u".jxtmp"));
        EXPECT_EQ(session.IsConnected(), c.status == 200);
    }
}

// A file that cannot be read to its end, at its first chunk or a later one, ends the upload with 26
// and closes the connection: the server would wait for the bytes that never come. (What reached
// the server before the close is not held: the close may discard it.)
TEST_F(LegacyTransfer, AnUploadThatCannotReadItsFileEndsWith26) {
    const std::string content = Pattern(200000);
    for (ULONGLONG damagedAt : {ULONGLONG(0), ULONGLONG(100000)}) {
        SCOPED_TRACE(damagedAt);
        jxplat::MachineDescription machine;
        machine.faultReadFails = {{"C:\\up.bin", damagedAt}};
        m_Root.Describe(machine);
        jxtest::WriteMachineFile(u"C:\\up.bin", content);
        CommandServer server(2);
        server.SetHandler([&](const pb::MmsCmdReq&) { return UploadOf(content.size()); });
        MmsCmdHost host(MmsHostMain, 0, server.Address());
        MmsCmdSocketSession session(host);
        pb::MmsCmdResp answer;
        EXPECT_EQ(Exchange(session, LegacyRequest("TolvaneLegacyUploadFile", u"C:\\up.bin"), answer), 26);
        EXPECT_FALSE(session.IsConnected());
    }
}

// The hello carries the current subject's own GUID, and the kind 5 for the exchange subject, 2 for
// every other.
TEST_F(SocketSession, TheHelloNamesTheCurrentSubject) {
    for (int subject : {1, 2, 3, 4, 5}) {
        SCOPED_TRACE(subject);
        MmsAuthSubject = subject;
        CommandServer server(2);
        server.SetHandler([](const pb::MmsCmdReq&) { return Answer(200); });
        MmsCmdHost host(MmsHostMain, 0, server.Address());
        MmsCmdSocketSession session(host);
        pb::MmsCmdResp answer;
        ASSERT_EQ(Exchange(session, Request("a"), answer), 200);
        ASSERT_EQ(server.Hellos().size(), 1u);
        const GUID guid = MmsAccessParam::MachineGuid::Get(subject);
        EXPECT_EQ(server.Hellos()[0].guid, std::string(reinterpret_cast<const char*>(&guid), 16));
        EXPECT_EQ(server.Hellos()[0].kind, subject == 2 ? 5 : 2);
    }
}

// A new session key that the registry cannot hold ends the exchange with 13: the key is not used
// for the request, and the connection is closed.
TEST_F(SocketSession, ASessionKeyTheRegistryCannotHoldEndsTheExchange) {
    CommandServer server(2);
    server.SetHandler([](const pb::MmsCmdReq&) { return Answer(200); });
    jxplat::MachineDescription machine;
    machine.faultDiskFull = true;
    machine.faultDiskFullAfterBytes = 0;
    machine.faultDiskFullFolder = "C:\\Windows\\System32\\config";
    m_Root.Describe(machine);
    MmsCmdHost host(MmsHostMain, 0, server.Address());
    MmsCmdSocketSession session(host);
    pb::MmsCmdResp answer;
    EXPECT_EQ(Exchange(session, Request("a"), answer), 13);
    EXPECT_FALSE(session.IsConnected());
    EXPECT_EQ(server.KeyExchanges(), 1);
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_EQ(LoadSessionKey(-1), "");
}
