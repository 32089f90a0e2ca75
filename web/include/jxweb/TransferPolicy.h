// The bounds of every transfer with a peer, in one place: where a redirect may lead and what it may
// carry, how many bytes an answer may bring (announced or not, decompressed included), how long one
// request or frame may take from its connect to its last byte, and how many rounds each loop that a
// peer's answers drive may run. Every HTTP request of the engine and of the management-server
// clients runs under one of the policies below; no caller sets a bound of its own.
#pragma once

#include <functional>

#include <windows.h>

struct CTransferPolicy {
    // Rounds of the loops that a peer's answers drive. Each round is itself bounded in time by the
    // deadline of its request (or frame), so rounds x deadline bounds the loop.
    static constexpr DWORD kMaxRedirects = 10;       // hops of one request
    static constexpr DWORD kMaxAuthPasses = 2;       // a request is sent at most twice for a challenge
    static constexpr int kDownloadAttempts = 3;      // per file of the common update
    static constexpr int kSetupInfoRedirections = 3; // redirections of the common-update lists
    static constexpr int kHostProbes = 25;           // update-server candidates asked in turn
    static constexpr int kLogonAttempts = 3;         // logons at the local management server
    static constexpr DWORD kLogonPause = 10000;      // between two logons, in milliseconds

    // Bytes. An answer in memory, and what a compressed one unfolds to.
    static constexpr ULONGLONG kMaxAnswer = 8ull << 20;
    // An answer of the command channel's HTTPS session (decompressed included), far below the
    // 500 MB a socket frame may announce: the answers are protobuf messages, never files.
    static constexpr ULONGLONG kMaxCommandAnswer = 64ull << 20;
    // A file whose size nobody announced, when no larger expected size is known.
    static constexpr ULONGLONG kMaxDownload = 256ull << 20;
    // A download of known size ends as soon as it passes that size by more than this.
    static constexpr ULONGLONG kSizeMargin = 65536;

    // Time. A transfer of n bytes has its per-read time-out plus n at the slowest rate a peer may
    // keep: a peer that drips its bytes holds a request no longer than that.
    static constexpr ULONGLONG kDeadlineBase = 120000;     // milliseconds
    static constexpr ULONGLONG kSlowestRate = 64ull << 10; // bytes per second
    static ULONGLONG DeadlineFor(ULONGLONG bytes, ULONGLONG baseMs, ULONGLONG rate = kSlowestRate) {
        return baseMs + bytes * 1000 / (rate ? rate : kSlowestRate);
    }

    // A 3xx answer is followed (false: handed back as it came).
    bool followRedirects = true;
    ULONGLONG maxMemoryBody = kMaxAnswer;
    ULONGLONG maxFileBody = kMaxDownload;
    // From the start of the request (connect) to its last byte, over every redirect and repeat.
    ULONGLONG deadlineMs = DeadlineFor(kMaxAnswer, kDeadlineBase);

    // Answers kept in memory (messages, lists, XML, images): the default of every client.
    static CTransferPolicy Answers() { return CTransferPolicy(); }
    // A download into a file of the expected size (0: not known, the ceiling applies).
    static CTransferPolicy Download(ULONGLONG expectedBytes) {
        CTransferPolicy policy;
        policy.maxFileBody = expectedBytes > 0 ? expectedBytes + kSizeMargin : kMaxDownload;
        policy.deadlineMs = DeadlineFor(policy.maxFileBody, kDeadlineBase);
        return policy;
    }
    // The local management server's API: its address is fixed, so it follows no redirect.
    static CTransferPolicy LocalApi() {
        CTransferPolicy policy;
        policy.followRedirects = false;
        return policy;
    }
    // The command channel's HTTPS session: a redirect is the routing's to follow, with the host's
    // own token; an answer at most kMaxCommandAnswer, also once it is decompressed.
    static CTransferPolicy CommandAnswers(ULONGLONG receiveMs) {
        CTransferPolicy policy;
        policy.followRedirects = false;
        policy.maxMemoryBody = kMaxCommandAnswer;
        policy.maxFileBody = kMaxCommandAnswer;
        policy.deadlineMs = DeadlineFor(kMaxCommandAnswer, receiveMs);
        return policy;
    }
};

// The clock of the transfer bounds (milliseconds): the tick count, or the clock a test gave.
ULONGLONG TransferNow();
// Null gives the tick count again.
void SetTransferClockForTesting(std::function<ULONGLONG()> clock);
