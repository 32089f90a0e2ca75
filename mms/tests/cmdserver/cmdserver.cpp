/*
 * A loopback test server for the command protocol, with a framing and crypto layer that the tests
 * also call directly. Every frame is a 4-byte little-endian length and a payload. A connection
 * opens with a hello whose 16-byte guid picks the session key. A key request and a 148-byte
 * public-key blob get a random AES-128 key, RSA-encrypted to that blob and stored in a
 * process-wide table. Later frames are decrypted, recorded and handed to the handler. The
 * encrypted answer may be followed by an upload or a download, and SetFault bends the next answers
 * or key exchanges.
 */
#include "cmdserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

namespace cmdtest {
namespace {

// Upper bound on a frame length: RecvFrame refuses a larger header before allocating, and the
// OversizedLength fault announces exactly one more than this.
constexpr uint32_t kMaxLength = 0x1f400000;

// Loops because send may take fewer bytes than asked. Slow mode sends one byte per call and
// yields, so the peer receives the frame in pieces. MSG_NOSIGNAL turns a closed peer into a false
// result instead of SIGPIPE.
bool SendAll(int fd, const char* data, size_t size, bool slow) {
    size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(fd, data + sent, slow ? 1 : size - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
        if (slow)
            sched_yield();
    }
    return true;
}

// Fails when the peer closes (recv returns 0) or errors before all size bytes have arrived.
bool RecvAll(int fd, char* data, size_t size) {
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::recv(fd, data + got, size - got, 0);
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// Least significant byte first: a length of 0x01020304 gives the bytes 04 03 02 01.
std::string Header(uint32_t length) {
    std::string h(4, '\0');
    for (int i = 0; i < 4; ++i)
        h[i] = static_cast<char>(length >> (8 * i));
    return h;
}

bool SendFrame(int fd, const std::string& payload, bool slow = false) {
    const std::string frame = Header(static_cast<uint32_t>(payload.size())) + payload;
    return SendAll(fd, frame.data(), frame.size(), slow);
}

// A zero-length frame succeeds without a second read and leaves payload empty; a header above
// kMaxLength fails before any allocation.
bool RecvFrame(int fd, std::string& payload) {
    char h[4];
    if (!RecvAll(fd, h, 4))
        return false;
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i)
        length |= static_cast<uint32_t>(static_cast<unsigned char>(h[i])) << (8 * i);
    if (length > kMaxLength)
        return false;
    payload.assign(length, '\0');
    return length == 0 || RecvAll(fd, payload.data(), length);
}

// AES-128-CBC with the library's default PKCS padding, so the output is up to one block longer
// than the input, e.g. 20 bytes become 32; the extra 32 bytes of room cover that. On any failed
// step *ok is false and the result is empty.
std::string Cipher(bool encrypt, const std::string& key, const std::string& iv, const std::string& in,
                   bool* ok) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::string out(in.size() + 32, '\0');
    int a = 0, b = 0;
    *ok =
        EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                          reinterpret_cast<const unsigned char*>(iv.data()), encrypt) == 1 &&
        EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &a,
                         reinterpret_cast<const unsigned char*>(in.data()),
                         static_cast<int>(in.size())) == 1 &&
        EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + a, &b) == 1;
    EVP_CIPHER_CTX_free(ctx);
    out.resize(*ok ? static_cast<size_t>(a + b) : 0);
    return out;
}

// The session key encrypted to the public-key blob's RSA key, most significant byte first.
bool EncryptToBlob(const std::string& blob, const std::string& key, std::string& out) {
    // Only a blob of exactly 148 bytes with the fixed 4-byte prefix and the tag at offset 8 is
    // used; the exponent is read least significant byte first from offset 16.
    if (blob.size() != 148 || blob.compare(0, 4, std::string("\x06\x02\x00\x00", 4)) != 0 ||
        blob.compare(8, 4, "RSA1") != 0)
        return false;
    uint32_t exponent = 0;
    for (int i = 0; i < 4; ++i)
        exponent |= static_cast<uint32_t>(static_cast<unsigned char>(blob[16 + i])) << (8 * i);
    // The last 128 bytes read backwards give the modulus most significant byte first, the order
    // BN_bin2bn expects.
    std::string modulus(blob.rbegin(), blob.rbegin() + 128); // little-endian in the blob
    BIGNUM* n = BN_bin2bn(reinterpret_cast<const unsigned char*>(modulus.data()), 128, nullptr);
    BIGNUM* e = BN_new();
    BN_set_word(e, exponent);
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, n);
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, e);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
    EVP_PKEY_CTX* from = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* pkey = nullptr;
    // Builds an RSA public key from n and e. The encrypt is then called twice: once with a null
    // buffer to learn the output length, then to write the PKCS#1 v1.5 ciphertext.
    bool ok =
        EVP_PKEY_fromdata_init(from) == 1 && EVP_PKEY_fromdata(from, &pkey, EVP_PKEY_PUBLIC_KEY, params) == 1;
    EVP_PKEY_CTX* enc = ok ? EVP_PKEY_CTX_new(pkey, nullptr) : nullptr;
    size_t length = 0;
    ok = ok && EVP_PKEY_encrypt_init(enc) == 1 && EVP_PKEY_CTX_set_rsa_padding(enc, RSA_PKCS1_PADDING) == 1 &&
         EVP_PKEY_encrypt(enc, nullptr, &length, reinterpret_cast<const unsigned char*>(key.data()),
                          key.size()) == 1;
    if (ok) {
        out.assign(length, '\0');
        ok = EVP_PKEY_encrypt(enc, reinterpret_cast<unsigned char*>(out.data()), &length,
                              reinterpret_cast<const unsigned char*>(key.data()), key.size()) == 1;
        out.resize(length);
    }
    // Everything is freed on both paths; the EVP free calls accept null, as enc is when building
    // the key failed.
    EVP_PKEY_CTX_free(enc);
    EVP_PKEY_free(pkey);
    EVP_PKEY_CTX_free(from);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    BN_free(n);
    BN_free(e);
    return ok;
}

std::string RandomBytes(size_t n) {
    std::string s(n, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(s.data()), static_cast<int>(n));
    return s;
}

} // namespace

// The raw 32-byte digest, not hex.
std::string Sha256(const std::string& bytes) {
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<char*>(digest), 32);
}

// Layout: a zero byte, a fresh 16-byte IV, the ciphertext, then the SHA-256 of everything before
// it. A 10-byte plain text gives 1 + 16 + 16 + 32 = 65 bytes.
std::string EncryptFrame(const std::string& key, const std::string& plain) {
    const std::string iv = RandomBytes(16);
    bool ok = false;
    const std::string body = std::string(1, '\0') + iv + Cipher(true, key, iv, plain, &ok);
    return body + Sha256(body);
}

// The digest and the leading zero are checked before the key length, so a missing key fails too.
// The ciphertext lies between the 17-byte prefix and the 32-byte digest, hence its length is size
// - 49.
bool DecryptFrame(const std::string& key, const std::string& payload, std::string& plain) {
    if (payload.size() < 50 || payload[0] != 0 ||
        Sha256(payload.substr(0, payload.size() - 32)) != payload.substr(payload.size() - 32) ||
        key.size() != 16)
        return false;
    bool ok = false;
    plain = Cipher(false, key, payload.substr(1, 16), payload.substr(17, payload.size() - 49), &ok);
    return ok;
}

// Function-local statics shared by every CommandServer in the process, so a key exchanged with one
// server is known to another for the same guid; KeyTableLock guards the table and the generation.
std::map<std::string, std::string>& CommandServer::KeyTable() {
    static std::map<std::string, std::string> table;
    return table;
}

std::mutex& CommandServer::KeyTableLock() {
    static std::mutex lock;
    return lock;
}

// Raising the generation also stops _Serve from falling back to keys that connections exchanged
// before this call.
void CommandServer::ForgetKeys() {
    std::lock_guard<std::mutex> lock(KeyTableLock());
    KeyTable().clear();
    ++KeyGeneration();
}

int& CommandServer::KeyGeneration() {
    static int generation = 0;
    return generation;
}

// Tries up to 64 loopback addresses derived from the process id and the attempt, with n as the
// last octet, and stops at the first that binds and listens. For pid 1000 and attempt 0: x = 1 + 4
// % 250 = 5 and y = 1 + 1000 % 250 = 1, so 127.5.1.n.
CommandServer::CommandServer(int n) {
    const int pid = static_cast<int>(getpid());
    for (int attempt = 0; attempt < 64 && m_listener < 0; ++attempt) {
        const int x = 1 + (pid / 250 + attempt * 7) % 250, y = 1 + (pid + attempt) % 250;
        m_address = "127." + std::to_string(x) + "." + std::to_string(y) + "." + std::to_string(n);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(7161);
        inet_pton(AF_INET, m_address.c_str(), &address.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 16) == 0)
            m_listener = fd;
        else
            ::close(fd);
    }
    m_acceptor = std::thread([this] { _Accept(); });
}

// Order matters: ReleaseHeld frees threads held by NoAnswer and Uploads, shutting the listener
// makes accept fail so _Accept ends, and shutting every connection wakes blocked receives before
// the joins.
CommandServer::~CommandServer() {
    m_stop = true;
    ReleaseHeld();
    ::shutdown(m_listener, SHUT_RDWR);
    ::close(m_listener);
    m_acceptor.join();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (int fd : m_fds)
            ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : m_threads)
        t.join();
}

void CommandServer::SetHandler(std::function<Reply(const pb::MmsCmdReq&)> handler) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_handler = std::move(handler);
}

// The fault applies to the next count events of its kind (see _TakeFault).
void CommandServer::SetFault(Fault fault, int count) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_fault = fault;
    m_faultCount = count;
}

// KeyOf32Bytes and BadAck are only taken by key-exchange frames, every other fault only by
// answers; each take uses one count.
Fault CommandServer::_TakeFault(bool keyExchange) {
    std::lock_guard<std::mutex> lock(m_lock);
    const bool forKeys = m_fault == Fault::KeyOf32Bytes || m_fault == Fault::BadAck;
    if (m_faultCount <= 0 || forKeys != keyExchange)
        return Fault::None;
    --m_faultCount;
    return m_fault;
}

std::vector<pb::MmsCmdReq> CommandServer::Requests() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_requests;
}

std::vector<Hello> CommandServer::Hellos() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_hellos;
}

// Waits up to 10 seconds for at least wait uploads, then returns whatever has arrived.
std::vector<std::string> CommandServer::Uploads(size_t wait) {
    std::unique_lock<std::mutex> lock(m_lock);
    // Bounded: a client that never sends the file fails the test instead of holding it.
    m_released.wait_for(lock, std::chrono::seconds(10), [&] { return m_uploads.size() >= wait || m_stop; });
    return m_uploads;
}

// m_release stays set, so a NoAnswer taken afterwards returns at once.
void CommandServer::ReleaseHeld() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_release = true;
    m_released.notify_all();
}

// One thread per connection; accept failing after the listener is shut ends the loop.
void CommandServer::_Accept() {
    while (!m_stop) {
        const int fd = ::accept(m_listener, nullptr, nullptr);
        if (fd < 0)
            break;
        ++m_connections;
        std::lock_guard<std::mutex> lock(m_lock);
        m_fds.push_back(fd);
        m_threads.emplace_back([this, fd] {
            _Serve(fd);
            ::shutdown(fd, SHUT_RDWR);
        });
    }
}

// Returns false when the connection should end. DropMidFrame announces the full length but sends
// half; OversizedLength sends a header alone; NoAnswer waits for ReleaseHeld and sends nothing.
bool CommandServer::_SendAnswer(int fd, const std::string& key, const std::string& plain, Fault fault) {
    std::string payload = EncryptFrame(key, plain);
    switch (fault) {
    case Fault::DropMidFrame: {
        const std::string frame =
            Header(static_cast<uint32_t>(payload.size())) + payload.substr(0, payload.size() / 2);
        SendAll(fd, frame.data(), frame.size(), false);
        return false;
    }
    case Fault::CorruptDigest:
        payload.back() = static_cast<char>(payload.back() ^ 1);
        break;
    case Fault::OversizedLength: {
        const std::string h = Header(kMaxLength + 1);
        SendAll(fd, h.data(), 4, false);
        return false;
    }
    // The last ciphertext block is replaced by the ECB encryption of sixteen 0x55 bytes XORed with
    // the block before it. CBC decryption then yields a final block of 0x55 bytes, which is no
    // valid padding for a 16-byte block, while the digest still matches.
    case Fault::BadPadding: {
        // Encrypt a last block without valid padding under the right key, then a fresh digest.
        const std::string iv = payload.substr(1, 16);
        bool ok = false;
        std::string cipher = Cipher(true, key, iv, plain, &ok);
        std::string raw = std::string(16, '\x55');
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        unsigned char block[32];
        int a = 0;
        EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr,
                           reinterpret_cast<const unsigned char*>(key.data()), nullptr);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        std::string prev = cipher.substr(cipher.size() - 32, 16);
        for (int i = 0; i < 16; ++i)
            raw[i] = static_cast<char>(raw[i] ^ prev[i]);
        EVP_EncryptUpdate(ctx, block, &a, reinterpret_cast<const unsigned char*>(raw.data()), 16);
        EVP_CIPHER_CTX_free(ctx);
        cipher.replace(cipher.size() - 16, 16, reinterpret_cast<char*>(block), 16);
        const std::string body = std::string(1, '\0') + iv + cipher;
        payload = body + Sha256(body);
        break;
    }
    // A zero-length frame, which RecvFrame on the other side reads as an empty payload.
    case Fault::EmptyFrame:
        payload.clear();
        break;
    case Fault::NoAnswer: {
        std::unique_lock<std::mutex> lock(m_lock);
        m_released.wait(lock, [this] { return m_release; });
        return false;
    }
    default:
        break;
    }
    return SendFrame(fd, payload, fault == Fault::SlowPeer);
}

// The hello holds a marker byte, the 16-byte guid, a kind byte and the name as the rest; a hello
// shorter than 18 bytes ends the connection.
void CommandServer::_Serve(int fd) {
    std::string frame;
    if (!RecvFrame(fd, frame) || frame.size() < 18)
        return;
    Hello hello;
    hello.marker = static_cast<uint8_t>(frame[0]);
    hello.guid = frame.substr(1, 16);
    hello.kind = static_cast<uint8_t>(frame[17]);
    hello.name = frame.substr(18);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_hellos.push_back(hello);
    }
    // The key this connection exchanged, accepted besides the table's until the keys are forgotten.
    std::string connectionKey;
    int connectionGeneration = -1;
    while (!m_stop && RecvFrame(fd, frame)) {
        // The one-byte key request is acknowledged with 0x02, or 0x03 under BadAck.
        if (frame == std::string(1, '\x02')) {
            // The key request: acknowledged; the public key follows.
            const bool bad = _TakeFault(true) == Fault::BadAck;
            if (!SendFrame(fd, std::string(1, bad ? '\x03' : '\x02')))
                return;
            continue;
        }
        // Under KeyOf32Bytes a random 32-byte key is sent and not stored, so the table keeps its
        // earlier key for this guid.
        if (frame.size() == 148 && frame[0] == 0x06) {
            // A public-key blob: after the acknowledgement, or after an answer the client refused.
            const Fault fault = _TakeFault(true);
            const std::string key = RandomBytes(16);
            std::string encrypted;
            if (!EncryptToBlob(frame, fault == Fault::KeyOf32Bytes ? RandomBytes(32) : key, encrypted))
                return;
            ++m_keyExchanges;
            if (fault != Fault::KeyOf32Bytes) {
                std::lock_guard<std::mutex> lock(KeyTableLock());
                KeyTable()[hello.guid] = key;
                connectionKey = key;
                connectionGeneration = KeyGeneration();
            }
            // OpenSSL gives the ciphertext most significant byte first, as the frame carries it.
            if (!SendFrame(fd, std::string(1, '\0') + encrypted))
                return;
            continue;
        }
        // The table's key comes first because another connection with the same guid may have
        // exchanged a newer one.
        std::string key;
        {
            std::lock_guard<std::mutex> lock(KeyTableLock());
            auto it = KeyTable().find(hello.guid);
            if (it != KeyTable().end())
                key = it->second;
        }
        std::string plain;
        bool known = DecryptFrame(key, frame, plain) && plain.compare(0, 8, "pbmmscmd") == 0;
        int generation;
        {
            std::lock_guard<std::mutex> lock(KeyTableLock());
            generation = KeyGeneration();
        }
        // The connection's own key is tried only if the keys have not been forgotten since it was
        // exchanged.
        if (!known && !connectionKey.empty() && generation == connectionGeneration) {
            key = connectionKey;
            known = DecryptFrame(key, frame, plain) && plain.compare(0, 8, "pbmmscmd") == 0;
        }
        if (!known) {
            // Not our key: a frame that fails the client's check makes it exchange keys again.
            if (!SendFrame(fd, std::string(1, '\x01')))
                return;
            continue;
        }
        pb::MmsCmdReq request;
        // A body after the marker that does not parse ends the connection.
        if (!request.ParseFromString(plain.substr(8)))
            return;
        // The handler is copied under the lock and called outside it, so SetHandler may replace it
        // meanwhile.
        std::function<Reply(const pb::MmsCmdReq&)> handler;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_requests.push_back(request);
            handler = m_handler;
        }
        Reply reply;
        if (handler)
            reply = handler(request);
        if (!_SendAnswer(fd, key, reply.answer.SerializeAsString(), _TakeFault(false)))
            return;
        // The first upload frame is encrypted and the rest arrive raw, until uploadBytes are in or
        // the connection ends. Even a short file is recorded, and Uploads is woken.
        if (reply.uploadBytes > 0) {
            std::string file, chunk;
            bool first = true;
            while (file.size() < reply.uploadBytes && RecvFrame(fd, frame)) {
                if (first) {
                    if (!DecryptFrame(key, frame, chunk))
                        return;
                    file += chunk;
                    first = false;
                } else {
                    file += frame;
                }
            }
            std::lock_guard<std::mutex> lock(m_lock);
            m_uploads.push_back(file);
            m_released.notify_all();
        }
        // Only the first chunk is encrypted. A 10-byte download with chunks of 4 sends frames at 0
        // (encrypted), 4 and 8; paceDownload returning false ends the connection.
        for (size_t at = 0; at < reply.download.size(); at += reply.downloadChunk) {
            const std::string chunk = reply.download.substr(at, reply.downloadChunk);
            if (!SendFrame(fd, at == 0 ? EncryptFrame(key, chunk) : chunk))
                return;
            if (reply.paceDownload && !reply.paceDownload())
                return;
        }
        // These frames go out exactly as the callback builds them with the session key.
        if (reply.downloadFrames)
            for (const std::string& frame : reply.downloadFrames(key))
                if (!SendFrame(fd, frame))
                    return;
    }
}

} // namespace cmdtest
