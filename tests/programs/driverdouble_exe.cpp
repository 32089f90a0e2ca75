// driverdouble.exe: a test double of the product's drivers. It serves their control devices (Unix-
// domain sockets below the machine root, as the stand-in maps \\.\ device names) and answers the
// property-bag I/O controls with a decoder of its own, written from the protocol, not from the
// client. It counts the bags it handed out and that were not released.
//
//   driverdouble.exe --root ROOT [--device NAME]... [--service NAME] [--deny-untrusted]
//                    [--silent-after N] [--die-after N] [--no-process-list] [--deny-process-list]
//                    [--bad-answers] [--bad-chunks]
//                    [--insufficient-below BYTES] [--value NAME=VT:TEXT]... [--no-value NAME]...
//                    [--refuse-open ERROR[:COUNT[:FIRST]]] [--pending CODE]... [--hold CODE]...
//                    [--hold-request N]... [--trust-fails N] [--chunk-bytes N] [--bag-open-bytes N]
//                    [--zero-ids] [--trust-answer VT[:WORD]]
//
// Without --service it ends with the thread that started it. It prints "ready" on its standard
// output once it listens (and with --service writes the service's ready file, named as the service
// manager names it). After each request it rewrites
// ROOT/driverdouble.status: "openBags=N requests=N released=N held=N trusted=N", and appends one
// line to ROOT/driverdouble.requests: "code=0xA111004C in=4096 kind=0 index=0 gathered=0
// name=#__PID__"; each open adds "open device=NAME access=0xC0000000 answer=0".
//   --deny-untrusted   the protected bag {0B1C2D3E-4F50-6172-8394-A5B6C7D8E9FA} opens only for a
//                      process it trusts (else ERROR_ACCESS_DENIED); "InvokeSync" or "InvokeAsync"
//                      on the trust bag makes the calling process trusted
//   --silent-after N   from request N+1 on it reads requests and never answers
//   --die-after N      request N+1 gets half an answer, then the double ends
//   --no-process-list  the process-list bag cannot be opened
//   --deny-process-list  an open of the process-list bag is denied (ERROR_ACCESS_DENIED) to everyone
//   --bad-answers      every value request is answered with a malformed buffer
//   --bad-chunks       every value request is answered with a malformed chunk and ERROR_MORE_DATA
//   --bad-last-chunk   every value request gets a whole first chunk, then a last one that is malformed
//   --insufficient-below BYTES  a value or invoke request to a process bag in a smaller buffer
//                      gets ERROR_INSUFFICIENT_BUFFER
//   --value NAME=VT:TEXT  a process bag answers NAME with the VARTYPE VT: 8 the text, 9 a new child
//                      bag (the id 0 with the text 0), 20 and 21 the number as a 64-bit value, any other the
//                      number in the 32-bit word
//   --no-value NAME    a process bag has no value NAME (ERROR_FILE_NOT_FOUND)
//   --refuse-open ERROR[:COUNT[:FIRST]]  refuses COUNT opens (all without COUNT) from the FIRST-th
//                      on (1 without FIRST) with the Win32 error ERROR; given again, the first rule
//                      that covers an open answers it
//   --pending CODE     requests of the control code (0xA111004C) are answered "pending" first and
//                      completed right after
//   --hold CODE        requests of the control code are answered "pending" and completed only when
//                      the double is told (SIGUSR1 completes every held request), or never
//   --hold-request N   the same for the N-th request
//   --trust-fails N    the first N opens of the trust bag and the first N "InvokeSync" on it fail
//                      (ERROR_NOT_READY)
//   --chunk-bytes N    a text value goes out in chunks of at most N bytes (ERROR_MORE_DATA until the
//                      last); 0 sends empty chunks and never ends
//   --bag-open-bytes N a bag-open answer carries N bytes (the bag is opened all the same)
//   --zero-ids         every bag handed out (opened or a child) is named by the id 0 in the answer
//                      and not counted as open
//   --trust-answer VT[:WORD]  "InvokeSync" on the trust bag answers the VARTYPE VT with the 32-bit
//                      word WORD (1 without it; 9: a new child bag, counted as open until
//                      released) and trusts the caller
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <poll.h>
#include <set>
#include <signal.h>
#include <string>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "jxplat/servicefiles.h"
#include "jxplat/text.h"

namespace {

constexpr uint32_t kRelease = 0xA1110048, kGetValue = 0xA111004C, kGetBag = 0xA1110054, kInvoke = 0xA1110060;
constexpr uint32_t kAccessDenied = 5, kFileNotFound = 2, kMoreData = 234, kInvalidParameter = 87,
                   kInsufficientBuffer = 122, kNotReady = 21, kIoPending = 997;
const uint8_t kProcessListGuid[16] = {0x06, 0xD0, 0x35, 0xCE, 0xD5, 0xA8, 0x46, 0x47,
                                      0x89, 0x4D, 0x22, 0x0A, 0x99, 0x72, 0x69, 0x32};
const uint8_t kTrustGuid[16] = {0x14, 0x9D, 0x36, 0x25, 0xC3, 0x6C, 0xB6, 0x43,
                                0x9E, 0x0F, 0x99, 0x2D, 0x32, 0xE7, 0x68, 0x95};
// {0B1C2D3E-4F50-6172-8394-A5B6C7D8E9FA}: a bag that only trusted processes may open.
const uint8_t kProtectedGuid[16] = {0x3E, 0x2D, 0x1C, 0x0B, 0x50, 0x4F, 0x72, 0x61,
                                    0x83, 0x94, 0xA5, 0xB6, 0xC7, 0xD8, 0xE9, 0xFA};

enum BagKind { kProcessList = 1, kTrust = 2, kProcess = 3, kProtected = 4 };

struct Options {
    std::string root;
    std::vector<std::string> devices;
    std::string service;
    bool denyUntrusted = false;
    long silentAfter = -1;
    long dieAfter = -1;
    bool noProcessList = false;
    bool denyProcessList = false;
    bool badAnswers = false;
    bool badChunks = false;
    bool badLastChunk = false;
    uint32_t insufficientBelow = 0;
    struct RefuseRule {
        uint32_t error;
        long first;
        long count; // -1: all
    };
    std::vector<RefuseRule> refuseOpen;
    long chunkBytes = -1; // -1: whole answers
    long bagOpenBytes = 104;
    bool zeroIds = false;
    int trustAnswer = 11;
    uint32_t trustWord = 1;
    std::set<uint32_t> pendingCodes;
    std::set<uint32_t> holdCodes;
    std::set<long> holdRequests;
    long trustFails = 0;
    // Answers of process bags given on the command line: VARTYPE and text; VARTYPE -1: no value.
    std::map<std::string, std::pair<int, std::string>> values;
};

struct State {
    std::map<uint64_t, BagKind> bags; // open bags by id
    std::map<uint64_t, uint32_t> processOfBag;
    uint64_t nextId = 0x1000;
    std::set<uint32_t> trusted;
    long requests = 0;
    long released = 0;
    long opens = 0;
    long trustOpens = 0;
    long trustInvokes = 0;
};

// A request answered "pending" whose answer waits until the double is told.
struct Held {
    long connection;
    uint32_t id;
    uint32_t error;
    std::vector<uint8_t> data;
};

uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v = 0;
    if (at + 4 <= b.size())
        std::memcpy(&v, b.data() + at, 4);
    return v;
}
uint64_t Get64(const std::vector<uint8_t>& b, size_t at) {
    uint64_t v = 0;
    if (at + 8 <= b.size())
        std::memcpy(&v, b.data() + at, 8);
    return v;
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    if (at + 4 <= b.size())
        std::memcpy(b.data() + at, &v, 4);
}
void Put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
    if (at + 8 <= b.size())
        std::memcpy(b.data() + at, &v, 8);
}

// The UTF-16 name at offset 100, as ASCII (the names of the protocol are ASCII).
std::string NameOf(const std::vector<uint8_t>& b) {
    std::string name;
    for (size_t at = 100; at + 1 < b.size(); at += 2) {
        const uint16_t c = static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
        if (c == 0)
            break;
        name += c < 128 ? static_cast<char>(c) : '?';
    }
    return name;
}

void WriteStatus(const Options& o, const State& s, size_t held) {
    const std::string path = o.root + "/driverdouble.status";
    {
        std::ofstream out(path + ".tmp", std::ios::trunc);
        out << "openBags=" << s.bags.size() << " requests=" << s.requests << " released=" << s.released
            << " held=" << held << " trusted=" << s.trusted.size() << "\n";
    }
    std::rename((path + ".tmp").c_str(), path.c_str());
}

// One line per request, for tests that look at what the client sent.
void LogRequest(const Options& o, uint32_t code, const std::vector<uint8_t>& in) {
    char line[160];
    std::snprintf(line, sizeof(line), "code=0x%08X in=%zu kind=%u index=%u gathered=%u name=", code,
                  in.size(), Get32(in, 4), Get32(in, 8), Get32(in, 12));
    std::ofstream(o.root + "/driverdouble.requests", std::ios::app)
        << line << (code == kGetValue || code == kInvoke ? NameOf(in) : std::string()) << "\n";
}

struct Answer {
    uint32_t error = 0;
    std::vector<uint8_t> data;
};

// Writes a text value into the answer buffer; with more than the capacity, the part that fits
// and ERROR_MORE_DATA.
void AnswerText(const Options& o, std::vector<uint8_t>& b, Answer& a, const std::u16string& text,
                uint16_t vt = 8) {
    const uint32_t gathered = Get32(b, 12);
    const uint32_t capacity = o.chunkBytes >= 0
                                  ? std::min<uint32_t>(Get32(b, 96), static_cast<uint32_t>(o.chunkBytes))
                                  : Get32(b, 96);
    const size_t total = text.size() * 2;
    const size_t from = std::min<size_t>(gathered, total);
    const size_t chunk = std::min<size_t>(total - from, capacity);
    Put32(b, 0, vt);
    Put32(b, 96, static_cast<uint32_t>(chunk));
    std::memcpy(b.data() + 100, reinterpret_cast<const uint8_t*>(text.data()) + from, chunk);
    a.error = from + chunk < total ? kMoreData : 0;
    a.data.assign(b.begin(), b.begin() + std::min(b.size(), size_t{100} + chunk));
}

void AnswerScalar(std::vector<uint8_t>& b, Answer& a, uint16_t vt, uint32_t value32, uint64_t value64 = 0) {
    Put32(b, 0, vt);
    Put32(b, 4, value32);
    Put64(b, 64, value64);
    Put32(b, 96, 0);
    a.data.assign(b.begin(), b.begin() + std::min<size_t>(b.size(), 100));
}

uint64_t OpenBag(const Options& o, State& s, BagKind kind, uint32_t process = 0) {
    if (o.zeroIds)
        return 0;
    const uint64_t id = ++s.nextId;
    s.bags[id] = kind;
    s.processOfBag[id] = process;
    return id;
}

Answer Handle(const Options& o, State& s, uint32_t pid, uint32_t code, std::vector<uint8_t> in,
              uint32_t outSize) {
    Answer a;
    std::vector<uint8_t> b = in;
    b.resize(std::max<size_t>(outSize, in.size()), 0);
    if (code == kRelease) {
        if (in.size() != 8 || !s.bags.count(Get64(in, 0))) {
            a.error = kInvalidParameter;
            return a;
        }
        s.bags.erase(Get64(in, 0));
        ++s.released;
        return a;
    }
    if (code == kGetBag) {
        if (in.size() < 104 || outSize < 100) {
            a.error = kInvalidParameter;
            return a;
        }
        BagKind kind;
        if (std::memcmp(in.data(), kProcessListGuid, 16) == 0 && !o.noProcessList)
            kind = kProcessList;
        else if (std::memcmp(in.data(), kTrustGuid, 16) == 0)
            kind = kTrust;
        else if (std::memcmp(in.data(), kProtectedGuid, 16) == 0)
            kind = kProtected;
        else {
            a.error = kFileNotFound;
            return a;
        }
        if (kind == kTrust && ++s.trustOpens <= o.trustFails) {
            a.error = kNotReady;
            return a;
        }
        if ((kind == kProtected && o.denyUntrusted && !s.trusted.count(pid)) ||
            (kind == kProcessList && o.denyProcessList)) {
            a.error = kAccessDenied;
            return a;
        }
        Put32(b, 0, 1);
        Put64(b, 64, OpenBag(o, s, kind));
        a.data.assign(b.begin(), b.begin() + std::min<long>(o.bagOpenBytes, 104));
        return a;
    }
    if (code != kGetValue && code != kInvoke) {
        a.error = kInvalidParameter;
        return a;
    }
    if (in.size() < 102 || Get32(in, 96) != in.size() - 100) {
        a.error = kInvalidParameter;
        return a;
    }
    const uint64_t bag = Get64(in, 64);
    auto found = s.bags.find(bag);
    if (found == s.bags.end()) {
        a.error = kInvalidParameter;
        return a;
    }
    const std::string name = NameOf(in);
    if (o.denyUntrusted && !s.trusted.count(pid) && found->second != kTrust &&
        found->second != kProcessList && name != "#__IsTrusted__") {
        a.error = kAccessDenied;
        return a;
    }
    if (o.badLastChunk && Get32(b, 12) == 0) {
        // The first chunk is whole (four bytes of a text, more to come).
        Put32(b, 0, 8);
        Put32(b, 96, 4);
        std::memcpy(b.data() + 100, "a\0b\0", 4);
        a.data.assign(b.begin(), b.begin() + std::min<size_t>(b.size(), 104));
        a.error = kMoreData;
        return a;
    }
    if (o.badAnswers || o.badChunks || o.badLastChunk) {
        // A VT_BSTR whose count lies beyond the bytes sent: a whole answer, or a chunk with more to come.
        Put32(b, 0, 8);
        Put32(b, 96, 0x7FFFFFF0);
        a.data.assign(b.begin(), b.begin() + std::min<size_t>(b.size(), 100));
        a.error = o.badChunks ? kMoreData : 0;
        return a;
    }
    if (found->second == kTrust) {
        if (code == kInvoke && name == "InvokeSync" && ++s.trustInvokes <= o.trustFails) {
            a.error = kNotReady;
        } else if (code == kInvoke && name == "InvokeSync") {
            s.trusted.insert(pid);
            if (o.trustAnswer == 9)
                AnswerScalar(b, a, 9, 0, OpenBag(o, s, kProcess, pid));
            else
                AnswerScalar(b, a, static_cast<uint16_t>(o.trustAnswer), o.trustWord);
        } else if (code == kInvoke && name == "InvokeAsync") {
            s.trusted.insert(pid);
            a.data.clear();
        } else {
            a.error = kFileNotFound;
        }
        return a;
    }
    if (found->second == kProcessList) {
        if (name == "#__GetItemByID__") {
            AnswerScalar(b, a, 9, 0, OpenBag(o, s, kProcess, Get32(in, 0)));
            return a;
        }
        a.error = kFileNotFound;
        return a;
    }
    // A process bag.
    const uint32_t process = s.processOfBag[bag];
    if (o.insufficientBelow && in.size() < o.insufficientBelow) {
        a.error = kInsufficientBuffer;
        return a;
    }
    if (auto given = o.values.find(name); given != o.values.end()) {
        const int vt = given->second.first;
        const std::string& text = given->second.second;
        if (vt < 0)
            a.error = kFileNotFound;
        else if (vt == 8)
            AnswerText(o, b, a, jxtext::Utf8ToUtf16(text));
        else if (vt == 9)
            AnswerScalar(b, a, 9, 0, text == "0" ? 0 : OpenBag(o, s, kProcess, process));
        else if (vt == 20 || vt == 21)
            AnswerScalar(b, a, static_cast<uint16_t>(vt), 0, std::stoull(text));
        else
            AnswerScalar(b, a, static_cast<uint16_t>(vt), static_cast<uint32_t>(std::stoul(text)));
        return a;
    }
    if (name == "#__IsTrusted__")
        AnswerScalar(b, a, 11, s.trusted.count(process) ? 1 : 0);
    else if (name == "#__Path__")
        AnswerText(o, b, a, u"\\Device\\HarddiskVolume2\\Windows\\notepad.exe");
    else if (name == "#__UniqueID__")
        AnswerScalar(b, a, 21, 0, 0x1122334455667788ull);
    else if (name == "#__PID__")
        AnswerScalar(b, a, 19, process);
    else if (name == "LongText")
        AnswerText(o, b, a, std::u16string(5000, u'x') + std::u16string(5000, u'y'));
    else if (name == "Blob") {
        const std::u16string bytes = u"blob";
        AnswerText(o, b, a, bytes, 65);
    } else if (name == "Clsid") {
        Put32(b, 0, 72);
        Put32(b, 96, 16);
        std::memcpy(b.data() + 100, kTrustGuid, 16);
        a.data.assign(b.begin(), b.begin() + 116);
    } else if (name == "Child")
        AnswerScalar(b, a, 9, 0, OpenBag(o, s, kProcess, process));
    else
        a.error = kFileNotFound;
    return a;
}

bool ReadAll(int fd, void* data, size_t size) {
    auto* at = static_cast<uint8_t*>(data);
    while (size) {
        const ssize_t got = ::recv(fd, at, size, 0);
        if (got <= 0)
            return false;
        at += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

bool WriteAll(int fd, const void* data, size_t size) {
    auto* at = static_cast<const uint8_t*>(data);
    while (size) {
        const ssize_t sent = ::send(fd, at, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        at += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

int Listen(const std::string& path) {
    ::unlink(path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof(address.sun_path))
        return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 16) != 0)
        return -1;
    return fd;
}

// One accepted connection to one of the devices.
struct Connection {
    int fd;
    long serial;
    std::string device;
};

uint32_t ParseCode(const std::string& text) {
    return static_cast<uint32_t>(std::stoul(text, nullptr, 0));
}

// The open: the process id and the desired access come in, the double's answer goes out.
bool AnswerOpen(const Options& o, State& s, Connection& c) {
    uint32_t request[2];
    if (!ReadAll(c.fd, request, sizeof(request)))
        return false;
    const long number = ++s.opens;
    uint32_t answer = 0;
    for (const Options::RefuseRule& rule : o.refuseOpen)
        if (number >= rule.first && (rule.count < 0 || number < rule.first + rule.count)) {
            answer = rule.error;
            break;
        }
    char line[160];
    std::snprintf(line, sizeof(line), "open device=%s access=0x%08X answer=%u\n", c.device.c_str(),
                  request[1], answer);
    std::ofstream(o.root + "/driverdouble.requests", std::ios::app) << line;
    return WriteAll(c.fd, &answer, sizeof(answer)) && answer == 0;
}

bool SendAnswer(int fd, uint32_t id, uint32_t error, const std::vector<uint8_t>& data) {
    const uint32_t head[3] = {id, error, static_cast<uint32_t>(data.size())};
    return WriteAll(fd, head, sizeof(head)) && WriteAll(fd, data.data(), data.size());
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&]() { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (arg == "--root")
            o.root = next();
        else if (arg == "--device")
            o.devices.push_back(next());
        else if (arg == "--service")
            o.service = next();
        else if (arg == "--deny-untrusted")
            o.denyUntrusted = true;
        else if (arg == "--silent-after")
            o.silentAfter = std::stol(next());
        else if (arg == "--die-after")
            o.dieAfter = std::stol(next());
        else if (arg == "--no-process-list")
            o.noProcessList = true;
        else if (arg == "--deny-process-list")
            o.denyProcessList = true;
        else if (arg == "--bad-answers")
            o.badAnswers = true;
        else if (arg == "--bad-chunks")
            o.badChunks = true;
        else if (arg == "--bad-last-chunk")
            o.badLastChunk = true;
        else if (arg == "--insufficient-below")
            o.insufficientBelow = static_cast<uint32_t>(std::stoul(next()));
        else if (arg == "--value") {
            const std::string given = next();
            const size_t equals = given.find('=');
            const size_t colon = given.find(':', equals);
            if (equals == std::string::npos || colon == std::string::npos) {
                std::fprintf(stderr, "driverdouble: --value NAME=VT:TEXT, not %s\n", given.c_str());
                return 2;
            }
            o.values[given.substr(0, equals)] = {std::stoi(given.substr(equals + 1, colon - equals - 1)),
                                                 given.substr(colon + 1)};
        } else if (arg == "--no-value")
            o.values[next()] = {-1, ""};
        else if (arg == "--refuse-open") {
            const std::string given = next() + "::";
            const size_t first = given.find(':'), second = given.find(':', first + 1);
            const std::string count = given.substr(first + 1, second - first - 1);
            const std::string from = given.substr(second + 1, given.find(':', second + 1) - second - 1);
            o.refuseOpen.push_back({static_cast<uint32_t>(std::stoul(given.substr(0, first))),
                                    from.empty() ? 1 : std::stol(from),
                                    count.empty() ? -1 : std::stol(count)});
        } else if (arg == "--pending")
            o.pendingCodes.insert(ParseCode(next()));
        else if (arg == "--hold")
            o.holdCodes.insert(ParseCode(next()));
        else if (arg == "--hold-request")
            o.holdRequests.insert(std::stol(next()));
        else if (arg == "--trust-fails")
            o.trustFails = std::stol(next());
        else if (arg == "--chunk-bytes")
            o.chunkBytes = std::stol(next());
        else if (arg == "--bag-open-bytes")
            o.bagOpenBytes = std::stol(next());
        else if (arg == "--zero-ids")
            o.zeroIds = true;
        else if (arg == "--trust-answer") {
            const std::string answer = next();
            o.trustAnswer = std::stoi(answer);
            if (const size_t colon = answer.find(':'); colon != std::string::npos)
                o.trustWord = static_cast<uint32_t>(std::stoul(answer.substr(colon + 1), nullptr, 0));
        } else {
            std::fprintf(stderr, "driverdouble: unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    if (o.root.empty()) {
        std::fprintf(stderr, "driverdouble: --root is missing\n");
        return 2;
    }
    if (o.devices.empty())
        o.devices = {"QuorvelMasterControlDevice3", "QuorvelControlDevice3"};
    // A double that a test started ends with the test, also when the test dies before it can stop it
    // (a service's double belongs to the service manager).
    if (o.service.empty()) {
        const pid_t parent = ::getppid();
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            return 0;
    }
    ::mkdir((o.root + "/devices").c_str(), 0755);
    // SIGUSR1 tells the double to answer the held requests.
    sigset_t told;
    sigemptyset(&told);
    sigaddset(&told, SIGUSR1);
    sigprocmask(SIG_BLOCK, &told, nullptr);
    const int signals = ::signalfd(-1, &told, SFD_CLOEXEC);
    std::vector<pollfd> fds = {{signals, POLLIN, 0}};
    std::vector<std::string> names = {""};
    for (std::string device : o.devices) {
        std::transform(device.begin(), device.end(), device.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        const int fd = Listen(o.root + "/devices/" + device);
        if (fd < 0) {
            std::fprintf(stderr, "driverdouble: cannot listen on %s\n", device.c_str());
            return 1;
        }
        fds.push_back({fd, POLLIN, 0});
        names.push_back(device);
    }
    const size_t listeners = fds.size();
    std::vector<Connection> connections; // of fds[listeners + k]
    long serials = 0;
    std::vector<Held> held;
    State s;
    WriteStatus(o, s, held.size());
    if (!o.service.empty())
        std::ofstream(jxplat::ServiceReadyFile(o.root, jxtext::Utf8ToUtf16(o.service))) << "ready\n";
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        if (::poll(fds.data(), fds.size(), -1) < 0)
            continue;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            if (i == 0) {
                signalfd_siginfo info;
                if (::read(signals, &info, sizeof(info)) != sizeof(info))
                    continue;
                for (const Held& h : held)
                    for (const Connection& c : connections)
                        if (c.serial == h.connection)
                            SendAnswer(c.fd, h.id, h.error, h.data);
                held.clear();
                WriteStatus(o, s, held.size());
                continue;
            }
            if (i < listeners) {
                const int client = ::accept(fds[i].fd, nullptr, nullptr);
                if (client < 0)
                    continue;
                Connection c{client, ++serials, names[i]};
                if (!AnswerOpen(o, s, c)) {
                    ::close(client);
                    continue;
                }
                fds.push_back({client, POLLIN, 0});
                connections.push_back(c);
                continue;
            }
            Connection& c = connections[i - listeners];
            uint32_t header[5];
            std::vector<uint8_t> input;
            bool ok =
                ReadAll(c.fd, header, sizeof(header)) && header[0] >= 16 && header[0] - 16 <= (64u << 20);
            if (ok) {
                input.resize(header[0] - 16);
                ok = input.empty() || ReadAll(c.fd, input.data(), input.size());
            }
            if (!ok) {
                // The handle was closed: its held requests go with it.
                const long serial = c.serial;
                held.erase(std::remove_if(held.begin(), held.end(),
                                          [&](const Held& h) { return h.connection == serial; }),
                           held.end());
                ::close(c.fd);
                fds.erase(fds.begin() + static_cast<long>(i));
                connections.erase(connections.begin() + static_cast<long>(i - listeners));
                --i;
                continue;
            }
            const uint32_t id = header[1], pid = header[2], code = header[3], outSize = header[4];
            ++s.requests;
            LogRequest(o, code, input);
            if (o.silentAfter >= 0 && s.requests > o.silentAfter) {
                WriteStatus(o, s, held.size());
                continue; // read, never answered
            }
            Answer a = Handle(o, s, pid, code, input, outSize);
            if (o.holdCodes.count(code) || o.holdRequests.count(s.requests)) {
                // "Pending" goes out before the status says that the request is held.
                SendAnswer(c.fd, id, kIoPending, {});
                held.push_back({c.serial, id, a.error, std::move(a.data)});
                WriteStatus(o, s, held.size());
                continue;
            }
            // The status is written before the answer: a caller that has its answer sees the status.
            WriteStatus(o, s, held.size());
            if (o.dieAfter >= 0 && s.requests > o.dieAfter) {
                const uint32_t head[3] = {id, a.error, static_cast<uint32_t>(a.data.size())};
                WriteAll(c.fd, head, sizeof(head));
                WriteAll(c.fd, a.data.data(), a.data.size() / 2);
                return 0;
            }
            if (o.pendingCodes.count(code))
                SendAnswer(c.fd, id, kIoPending, {});
            SendAnswer(c.fd, id, a.error, a.data);
        }
    }
}
