// The command channel's messages on the wire: golden bytes from the message tables, read back by the
// generated parser and cross-checked by protoc's own decoder.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "jxmms/MmsCmdNames.h"
#include "jxtest/run_program.h"
#include "mmsauth.pb.h"
#include "mmscmd.pb.h"

namespace pb = Tolvane::Corvata::Business::Server::Service::Protobuf;

namespace {

// Packs each int into one byte, so 0xFF becomes the byte 0xFF, which lets a test spell wire bytes
// as they are written.
std::string Bytes(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes)
        s.push_back(static_cast<char>(b));
    return s;
}

// protoc --decode=<type> (or --decode_raw for an empty type) over the bytes.
std::string Protoc(const std::string& type, const std::string& bytes) {
    // mkstemp overwrites the six X's in place, so the template must be a writable array and not a
    // string literal.
    char path[] = "/tmp/jxmmsproto-XXXXXX";
    const int fd = mkstemp(path);
    FILE* f = fdopen(fd, "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    // An empty type gives --decode_raw, which prints field numbers only; otherwise the full
    // message name is decoded against both .proto files.
    const std::string mode = type.empty() ? "--decode_raw"
                                          : "--decode=Tolvane.Corvata.Business.Server.Service.Protobuf." +
                                                type + " mmsauth.proto mmscmd.proto";
    // The shell redirects the temporary file into protoc's standard input, and the captured output
    // is what gets compared.
    const std::string out =
        jxtest::CommandOutput(std::string(JX_PROTOC) + " -I" + JX_PROTO_DIR + " " + mode + " < " + path);
    std::remove(path);
    return out;
}

} // namespace

TEST(CmdMessages, DefaultsAndPresence) {
    pb::MmsCmdReq req;
    // A fresh message writes nothing, even though method() already reads as Post.
    EXPECT_EQ(req.SerializeAsString(), "");
    EXPECT_EQ(req.method(), pb::MmsCmdReq::Post);
    req.set_method(pb::MmsCmdReq::Post); // set explicitly, it is written
    // 0x08 is field 1 as a varint and 0x05 is Post's number, so an explicitly set default is still
    // present on the wire.
    EXPECT_EQ(req.SerializeAsString(), Bytes({0x08, 0x05}));

    pb::MmsCmdResp resp;
    // 0x22 is field 4, length-delimited, carrying the one byte 'x'; status is absent, so it reads
    // as its default 200.
    ASSERT_TRUE(resp.ParseFromString(Bytes({0x22, 0x01, 'x'})));
    EXPECT_EQ(resp.status(), 200);
    EXPECT_FALSE(resp.has_status());

    pb::MmsTokenReq token;
    EXPECT_EQ(token.authsubject(), -1);
    EXPECT_EQ(token.clienttype(), 1);
    EXPECT_EQ(pb::MmsTokenReq().GetTypeName(),
              "Tolvane.Corvata.Business.Server.Service.Protobuf.MmsTokenReq");
    token.set_authsubject(pb::MmsTokenReq::Subject_Secondary);
    // Clear returns authsubject to its default of -1, not to 0.
    token.Clear();
    EXPECT_EQ(token.authsubject(), -1);
}

// Enum values outside the valid set stay unknown fields and survive a re-serialization.
TEST(CmdMessages, UnknownEnumValuesAreKeptAsUnknownFields) {
    struct Case {
        std::string wire;
        bool known;
    };
    // 0x20 is field 4 and 0x30 is field 6. The ten-byte varint is -1 in 64-bit form and counts as
    // known; 6 in either field and 7 in field 6 show which numbers are outside the valid set.
    for (const Case& c :
         {Case{Bytes({0x20, 100}), true},
          Case{Bytes({0x20, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), true},
          Case{Bytes({0x20, 6}), false}, Case{Bytes({0x30, 6}), false}, Case{Bytes({0x30, 7}), true}}) {
        pb::MmsTokenReq token;
        ASSERT_TRUE(token.ParseFromString(c.wire));
        EXPECT_EQ(token.has_authsubject() || token.has_clienttype(), c.known);
        // Each case has one field, so the bytes come back identical whether the value was known or
        // kept unknown.
        EXPECT_EQ(token.SerializeAsString(), c.wire);
    }
    pb::MmsCmdReq req;
    // Method 8 is outside the valid set and 0x12 0x01 'p' is the path; the unknown method is
    // written after the known path.
    ASSERT_TRUE(req.ParseFromString(Bytes({0x08, 0x08, 0x12, 0x01, 'p'})));
    EXPECT_FALSE(req.has_method());
    EXPECT_EQ(req.method(), pb::MmsCmdReq::Post);
    EXPECT_EQ(req.SerializeAsString(), Bytes({0x12, 0x01, 'p', 0x08, 0x08})); // unknown fields go last
}

TEST(CmdMessages, ProtocReadsTheBytesAsTheTablesSay) {
    pb::MmsCmdReq req;
    req.set_method(pb::MmsCmdReq::Delete);
    req.set_path("api/auth/token");
    auto* header = req.add_headers();
    header->set_name("Accept");
    header->set_value("a/b");
    req.set_body(std::string("\x00\x01", 2));
    // The sixteen 0x11 bytes appear in protoc's text as the octal escape \021.
    req.set_requestid(std::string(16, '\x11'));
    req.set_sequence(1);
    EXPECT_EQ(
        Protoc("MmsCmdReq", req.SerializeAsString()),
        "Method: Delete\nPath: \"api/auth/token\"\nHeaders {\n  Name: \"Accept\"\n  Value: \"a/b\"\n}\n"
        "Body: \"\\000\\001\"\nRequestId: \"\\021\\021\\021\\021\\021\\021\\021\\021\\021\\021\\021\\021\\021"
        "\\021\\021\\021\"\nSequence: 1\n");

    pb::MmsTokenReq token;
    token.set_accesskey("k");
    token.add_machinename("a");
    token.add_machinename("b");
    token.set_authsubject(pb::MmsTokenReq::Subject_Setup);
    token.set_clienttype(pb::MmsTokenReq::ClientType_1);
    const std::string wire = token.SerializeAsString();
    // A repeated string gives one tag per element (0x1A twice); Subject_Setup is written as 100
    // and ClientType_1 as 1.
    EXPECT_EQ(wire, Bytes({0x0A, 1, 'k', 0x1A, 1, 'a', 0x1A, 1, 'b', 0x20, 100, 0x30, 1}));
    EXPECT_EQ(Protoc("", wire), "1: \"k\"\n3: \"a\"\n3: \"b\"\n4: 100\n6: 1\n");

    pb::MmsCmdLegacyResp legacy;
    legacy.set_filesize("200000");
    legacy.set_result(0);
    // An explicitly set Result of 0 is printed, so the field keeps presence.
    EXPECT_EQ(Protoc("MmsCmdLegacyResp", legacy.SerializeAsString()), "FileSize: \"200000\"\nResult: 0\n");
}

// The names the trace gives the wire's numbers: every method, role and transport by its own name,
// a number beyond either end as unknown.
TEST(CmdMessages, TheTraceNamesEachNumberOfTheWire) {
    struct {
        int number;
        const char* method;
        const char* role;
        const char* transport;
    } rows[] = {
        {-1, "Unknown", "<unknown>", "<unknown>"}, {0, "Unknown", "Main", "Socket"},
        {1, "Delete", "Secondary", "Http"},        {5, "Post", "AnyMain", "<unknown>"},
        {6, "Put", "<unknown>", "<unknown>"},      {7, "Trace", "<unknown>", "<unknown>"},
        {8, "Unknown", "<unknown>", "<unknown>"},
    };
    for (const auto& row : rows) {
        // Streaming row.number tags each failure with the number being checked.
        EXPECT_STREQ(MmsHttpMethodName(row.number), row.method) << row.number;
        EXPECT_STREQ(MmsHostRoleName(row.number), row.role) << row.number;
        EXPECT_STREQ(MmsTransportName(row.number), row.transport) << row.number;
    }
}
