// The test management server (see mmstestserver.h).
#include "mmstestserver.h"

#include <fstream>
#include <mutex>
#include <sstream>

#include <windows.h>

#include "jxbase/scrambler.h"
#include "jxplat/text.h"
#include "mmslocalconfig.pb.h"
#include "mmssetup.pb.h"

namespace pb = Tolvane::Corvata::Business::Server::Service::Protobuf;

namespace jxmmstest {
namespace {

// Targets that begin with this prefix are recorded and matched without it, so
// "/tolvane/mms/api/auth/token" becomes "/auth/token".
const std::string kApiRoot = "/tolvane/mms/api";

// Splits on every separator and keeps empty parts, including one after a trailing separator:
// "a,,b," gives "a", "", "b", "". Empty text gives no parts at all rather than one empty part.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    if (text.empty())
        return parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        parts.push_back(part);
    if (text.back() == separator)
        parts.emplace_back();
    return parts;
}

// The wire format by hand: a varint at the position, false at the end of the bytes.
bool ReadVarint(const std::string& bytes, size_t& at, uint64_t& value) {
    // Reads at most ten bytes (shifts 0 to 63). It fails when the bytes end first or the tenth
    // byte still has its continuation bit set; for example, bytes 0x96 0x01 give 0x16 | (1 << 7) =
    // 150.
    value = 0;
    for (int shift = 0; shift < 64 && at < bytes.size(); shift += 7) {
        const auto byte = static_cast<uint8_t>(bytes[at++]);
        value |= static_cast<uint64_t>(byte & 0x7F) << shift;
        if (!(byte & 0x80))
            return true;
    }
    return false;
}

// Field 1 (the access key) and field 4 (the subject) of a token request.
bool ParseTokenRequest(const std::string& bytes, std::string& key, int64_t& subject) {
    // The subject stays -1 when field 4 is absent. The key is left as the caller passed it, and a
    // repeated field keeps its last value.
    size_t at = 0;
    subject = -1;
    while (at < bytes.size()) {
        uint64_t tag = 0, value = 0;
        if (!ReadVarint(bytes, at, tag))
            return false;
        const int wire = static_cast<int>(tag & 7);
        if (wire == 0) {
            if (!ReadVarint(bytes, at, value))
                return false;
            if ((tag >> 3) == 4)
                subject = static_cast<int64_t>(value);
        } else if (wire == 2) {
            // The length is checked against the bytes that remain, so a declared length past the
            // end fails instead of reading beyond the buffer.
            if (!ReadVarint(bytes, at, value) || value > bytes.size() - at)
                return false;
            if ((tag >> 3) == 1)
                key = bytes.substr(at, value);
            at += value;
        } else {
            // Only varint (0) and length-delimited (2) fields are understood; any other wire type
            // makes the whole request unreadable.
            return false;
        }
    }
    return true;
}

std::string LengthDelimited(int field, const std::string& bytes) {
    // The tag is a single byte, so the field number must stay at or below 15. Field 1 with "abc"
    // gives 0x0A 0x03 'a' 'b' 'c'.
    std::string out(1, static_cast<char>((field << 3) | 2));
    size_t length = bytes.size();
    do {
        uint8_t byte = length & 0x7F;
        length >>= 7;
        out.push_back(static_cast<char>(length ? byte | 0x80 : byte));
    } while (length);
    return out + bytes;
}

// The message followed by field 15 (unknown to every answer) of the length that makes size bytes.
std::string PaddedTo(const std::string& message, size_t size) {
    // Tries each possible size of the length varint, because the filler's length decides how many
    // bytes its own varint takes. For a 10-byte message padded to 200, one length byte leaves 188
    // filler bytes, but 188 needs two varint bytes (total 201). Two length bytes leave 187, which
    // fits exactly.
    for (size_t lengthBytes = 1; lengthBytes <= 5; ++lengthBytes) {
        if (size < message.size() + 1 + lengthBytes)
            break;
        const std::string padded =
            message + LengthDelimited(15, std::string(size - message.size() - 1 - lengthBytes, '\0'));
        if (padded.size() == size)
            return padded;
    }
    // If the size is too small for the message plus a tag and a length, or no varint size fits,
    // the message goes out unpadded.
    return message;
}

std::string StoredIncomingKey() {
    for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
        HKEY key = nullptr;
        // Looks in the 64-bit registry view first and then the 32-bit one; the first readable
        // string value wins.
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\TOLVANE\\Qrv ManagementServer\\Restricted", 0,
                          KEY_READ | view, &key) != ERROR_SUCCESS)
            continue;
        char16_t buffer[1024] = {};
        // One character less than the buffer, so the zero-filled buffer stays terminated even when
        // the value fills it.
        DWORD size = sizeof(buffer) - sizeof(char16_t);
        DWORD type = 0;
        const LSTATUS status = RegQueryValueExW(key, u"IncomingAccessKey", nullptr, &type,
                                                reinterpret_cast<BYTE*>(buffer), &size);
        RegCloseKey(key);
        if (status == ERROR_SUCCESS && type == REG_SZ)
            return jxtext::N(UnscrambleValue(buffer, kScrambleKeyHead));
    }
    // No stored key gives an empty string, and the token request then never matches a non-empty
    // key.
    return {};
}

std::string Protobuf(const google::protobuf::MessageLite& message) {
    return message.SerializeAsString();
}

} // namespace

std::string Hex(const std::string& bytes) {
    // Lowercase, two digits per byte, so Unhex reverses it exactly.
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

std::string Unhex(const std::string& hex) {
    // Reads digit pairs; an odd last digit is left out.
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string MmsServerSettings::Save() const {
    // One "name=value" line per setting. applyError is written as hex so that any line break
    // inside it cannot split the record; map entries are written as "name=path value".
    std::ostringstream out;
    out << "port=" << port << "\ncertificatePem=" << certificatePem << "\nkeyPem=" << keyPem
        << "\naccessKey=" << accessKey << "\ntoken=" << token << "\ntokenState=" << tokenState
        << "\nmachines=" << machines << "\ndatabases=" << databases << "\nopenCode=" << openCode
        << "\napplySuccess=" << (applySuccess ? 1 : 0) << "\napplyError=" << Hex(applyError)
        << "\napplyStatus=" << applyStatus << "\n";
    for (const auto& [path, status] : statusOf)
        out << "status=" << path << " " << status << "\n";
    for (const auto& [path, hex] : rawBodyHexOf)
        out << "rawBody=" << path << " " << hex << "\n";
    for (const auto& [path, size] : oversizedOf)
        out << "oversized=" << path << " " << size << "\n";
    for (const auto& [path, size] : paddedTo)
        out << "padded=" << path << " " << size << "\n";
    for (const auto& path : silentPaths)
        out << "silent=" << path << "\n";
    for (const auto& path : cutPaths)
        out << "cut=" << path << "\n";
    for (const auto& [path, location] : redirectOf)
        out << "redirect=" << path << " " << location << "\n";
    return out.str();
}

MmsServerSettings MmsServerSettings::Load(const std::string& text) {
    MmsServerSettings s;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Lines without '=' and unknown names are ignored. Only the first '=' divides, so a value
        // may itself contain '='.
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string name = line.substr(0, equals), value = line.substr(equals + 1);
        // Map entries are split at the first blank, so a path cannot contain a blank, while the
        // value after it can.
        const size_t blank = value.find(' ');
        const std::string first = value.substr(0, blank);
        const std::string second = blank == std::string::npos ? "" : value.substr(blank + 1);
        if (name == "port")
            s.port = static_cast<uint16_t>(std::stoi(value));
        else if (name == "certificatePem")
            s.certificatePem = value;
        else if (name == "keyPem")
            s.keyPem = value;
        else if (name == "accessKey")
            s.accessKey = value;
        else if (name == "token")
            s.token = value;
        else if (name == "tokenState")
            s.tokenState = value;
        else if (name == "machines")
            s.machines = value;
        else if (name == "databases")
            s.databases = value;
        else if (name == "openCode")
            s.openCode = std::stoi(value);
        else if (name == "applySuccess")
            s.applySuccess = value == "1";
        else if (name == "applyError")
            s.applyError = Unhex(value);
        else if (name == "applyStatus")
            s.applyStatus = std::stoi(value);
        else if (name == "status")
            s.statusOf[first] = std::stoi(second);
        else if (name == "rawBody")
            s.rawBodyHexOf[first] = second;
        else if (name == "oversized")
            s.oversizedOf[first] = std::stoul(second);
        else if (name == "padded")
            s.paddedTo[first] = std::stoul(second);
        else if (name == "silent")
            s.silentPaths.push_back(value);
        else if (name == "cut")
            s.cutPaths.push_back(value);
        else if (name == "redirect")
            s.redirectOf[first] = second;
    }
    return s;
}

std::string MmsRecordedRequest::Line() const {
    // Four blank-separated fields, with "-" standing for an empty authorization or body, so Parse
    // can read them back with stream extraction.
    return method + " " + path + " " + (authorization.empty() ? "-" : Hex(authorization)) + " " +
           (body.empty() ? "-" : Hex(body));
}

bool MmsRecordedRequest::Parse(const std::string& line, MmsRecordedRequest& out) {
    std::istringstream in(line);
    std::string authorization, body;
    if (!(in >> out.method >> out.path >> authorization >> body))
        return false;
    out.authorization = authorization == "-" ? "" : Unhex(authorization);
    out.body = body == "-" ? "" : Unhex(body);
    return true;
}

// Held through a shared pointer that the server callback also captures, so request handling can
// reach it for as long as the callback lives.
struct MmsTestServer::Impl {
    MmsServerSettings settings;
    std::string recordFile;
    MmsExtraHandler extra;
    mutable std::mutex lock;
    std::vector<MmsRecordedRequest> requests;

    // Every request is kept in memory and appended to the record file under the same lock. The
    // file is reopened for each line, so another process can read it while the server runs.
    void Record(const MmsRecordedRequest& request) {
        std::lock_guard<std::mutex> hold(lock);
        requests.push_back(request);
        if (!recordFile.empty())
            std::ofstream(recordFile, std::ios::app) << request.Line() << "\n";
    }

    // The answer of one API call: {status, body}.
    std::pair<int, std::string> Answer(const MmsRecordedRequest& r) {
        if (r.path == "/common/serverinfo") {
            pb::ServerInfoRespMsg info;
            info.set_servertext("jxmms test server");
            return {200, Protobuf(info)};
        }
        if (r.path == "/auth/token") {
            std::string key;
            int64_t subject = 0;
            const std::string expected =
                settings.accessKey.empty() ? StoredIncomingKey() : settings.accessKey;
            // The expected key is the one in the settings, or else the key stored in the registry.
            // A missing, empty or different key gets 401.
            if (!ParseTokenRequest(r.body, key, subject) || key.empty() || key != expected)
                return {401, ""};
            // "absent" answers with no token field at all, and "empty" answers with field 1
            // holding an empty string; any other state sends the configured token.
            if (settings.tokenState == "absent")
                return {200, ""};
            return {200, LengthDelimited(1, settings.tokenState == "empty" ? "" : settings.token)};
        }
        // Every path below this one needs exactly "Bearer " plus the token; the "expired" state
        // refuses them all.
        if (r.authorization != "Bearer " + settings.token || settings.tokenState == "expired")
            return {401, ""};
        if (r.path == "/localconfig/sqlserverinstances") {
            pb::SqlServerInstancesResp answer;
            // machines reads like "HOST=A,B;OTHER". An entry without '=' becomes a machine with no
            // instances, and empty instance names are skipped.
            for (const std::string& entry : Split(settings.machines, ';')) {
                const size_t equals = entry.find('=');
                auto* machine = answer.add_machines();
                machine->set_servermachinename(entry.substr(0, equals));
                if (equals != std::string::npos)
                    for (const std::string& instance : Split(entry.substr(equals + 1), ','))
                        if (!instance.empty())
                            machine->add_instancenames(instance);
            }
            return {200, Protobuf(answer)};
        }
        if (r.path == "/localconfig/sqlserverdatabases") {
            pb::SqlServerDatabasesResp answer;
            answer.mutable_returnvalue()->set_code(pb::ReturnValueMsg_ReturnValue_Success);
            for (const std::string& name : Split(settings.databases, ','))
                answer.add_databasenames(name);
            return {200, Protobuf(answer)};
        }
        if (r.path == "/localconfig/opendatabase") {
            if (settings.openCode == 0)
                return {200, ""};
            // The code by hand, so that a value outside the known ones goes out too.
            std::string code(1, 0x08);
            // Writes field 1 as a varint of the code taken as 32 bits. For 300 this gives 0x08
            // 0xAC 0x02; for -1 it gives 0x08 0xFF 0xFF 0xFF 0xFF 0x0F.
            for (uint64_t v = static_cast<uint32_t>(settings.openCode); v; v >>= 7)
                code.push_back(static_cast<char>(v >= 0x80 ? (v & 0x7F) | 0x80 : v));
            return {200, LengthDelimited(2, code)};
        }
        if (r.path == "/setup/apply") {
            pb::ApplySetupPropertiesResp answer;
            answer.set_success(settings.applySuccess);
            if (!settings.applyError.empty())
                answer.set_errormessage(settings.applyError);
            return {settings.applyStatus, Protobuf(answer)};
        }
        if (r.path == "/setup/getdeldbsettings") {
            pb::DbSettingsMsg answer;
            answer.set_field3("SQLHOST\\SQLEXPRESS");
            answer.set_field4("JxMms");
            answer.set_field5(true);
            // An unknown field 1, which the setup must send back unchanged.
            return {200, LengthDelimited(1, "kept") + Protobuf(answer)};
        }
        if (r.path == "/setup/dropdb")
            return {200, ""};
        return {404, ""};
    }

    void Serve(const jxwebtest::Request& request, jxwebtest::Connection& connection) {
        // The extra handler sees each request first; when it returns true, nothing is recorded or
        // answered here.
        if (extra && extra(request, connection))
            return;
        MmsRecordedRequest r;
        r.method = request.method;
        r.path =
            request.target.rfind(kApiRoot, 0) == 0 ? request.target.substr(kApiRoot.size()) : request.target;
        r.authorization = request.Header("Authorization");
        r.body = request.body;
        // Recorded before any silence, cut or redirect applies, so tests see those requests too.
        Record(r);
        for (const std::string& silent : settings.silentPaths)
            if (silent == r.path) {
                // Sends nothing and holds the connection for up to a minute or until the server
                // stops, so the client's own time-out ends the call.
                connection.WaitStop(60000);
                return;
            }
        for (const std::string& cut : settings.cutPaths)
            if (cut == r.path) {
                // Only the status line and one header go out, without the blank line or a body,
                // leaving the response unfinished.
                connection.Write("HTTP/1.1 200 OK\r\nContent-Type: application/x-protobuf\r\n");
                return;
            }
        if (auto it = settings.redirectOf.find(r.path); it != settings.redirectOf.end()) {
            connection.Write(jxwebtest::Answer(307, "", {{"Location", it->second}}));
            return;
        }
        auto [status, body] = Answer(r);
        // The overrides apply in this order, each to the result of the one before. A padded size
        // therefore pads an oversized or raw body, and the oversized body is that many 0x0A bytes.
        if (auto it = settings.statusOf.find(r.path); it != settings.statusOf.end())
            status = it->second;
        if (auto it = settings.rawBodyHexOf.find(r.path); it != settings.rawBodyHexOf.end())
            body = Unhex(it->second);
        if (auto it = settings.oversizedOf.find(r.path); it != settings.oversizedOf.end())
            body.assign(it->second, '\x0a');
        if (auto it = settings.paddedTo.find(r.path); it != settings.paddedTo.end())
            body = PaddedTo(body, it->second);
        connection.Write(jxwebtest::Answer(status, body, {{"Content-Type", "application/x-protobuf"}}));
    }
};

MmsTestServer::MmsTestServer(MmsServerSettings settings, std::string recordFile, MmsExtraHandler extra)
    : m(std::make_shared<Impl>()) {
    m->settings = std::move(settings);
    m->recordFile = std::move(recordFile);
    m->extra = std::move(extra);
    // The server shows the certificate and key from the settings. The port from the settings is
    // handed to the test server as given.
    jxwebtest::TlsFiles tls{m->settings.certificatePem, m->settings.keyPem};
    std::shared_ptr<Impl> impl = m;
    // The lambda holds its own copy of the shared pointer rather than this object, so it does not
    // depend on where the MmsTestServer lives.
    m_Server = std::make_unique<jxwebtest::TestServer>(
        [impl](const jxwebtest::Request& request, jxwebtest::Connection& connection) {
            impl->Serve(request, connection);
        },
        &tls, m->settings.port);
}

MmsTestServer::~MmsTestServer() = default;

uint16_t MmsTestServer::Port() const {
    // The port the underlying test server reports, which tests use to build reservations.
    return m_Server->Port();
}

std::vector<MmsRecordedRequest> MmsTestServer::Requests() const {
    // Returns a copy under the lock, so the caller can read it while requests keep arriving.
    std::lock_guard<std::mutex> hold(m->lock);
    return m->requests;
}

// Files of the test server that a machine-level test and the server share under the machine root.
std::string MmsServerFiles::Folder(const std::string& machineRoot) {
    return machineRoot + "/mmsserver";
}

std::string MmsServerFiles::Settings(const std::string& machineRoot) {
    return Folder(machineRoot) + "/settings.txt";
}

std::string MmsServerFiles::Record(const std::string& machineRoot) {
    return Folder(machineRoot) + "/requests.txt";
}

std::vector<MmsRecordedRequest> MmsServerFiles::ReadRecord(const std::string& machineRoot) {
    std::vector<MmsRecordedRequest> list;
    std::ifstream in(Record(machineRoot));
    std::string line;
    // Lines that do not parse are skipped, and a missing record file gives an empty list.
    while (std::getline(in, line)) {
        MmsRecordedRequest r;
        if (MmsRecordedRequest::Parse(line, r))
            list.push_back(r);
    }
    return list;
}

} // namespace jxmmstest
