// The client helper: synchronous and asynchronous sending, cancels, and clients whose worker
// outlives its waiter or its helper.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "jxweb/HttpClientHelper.h"
#include "web_test_support.h"

using namespace jxwebtest;

namespace {

// Waits (bounded) until the condition holds; the worker's last steps run on its own thread.
template <typename F> bool Eventually(F condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

struct DispatchCounter {
    std::atomic<int> count{0};
    DispatchCounter() {
        jxplat::SetDispatchCapture([this](const MSG& m) {
            if (m.message == WM_APP + 7)
                ++count;
        });
    }
    ~DispatchCounter() { jxplat::SetDispatchCapture({}); }
};

} // namespace

TEST(HttpClientHelper, SynchronousRequestsShareOneClientAndItsSettings) {
    WebMachine machine;
    TestServer server(
        [](const Request& q, Connection& c) { c.Write(Answer(200, q.Header("Authorization"))); });
    HttpClientHelper helper({}, {}, 1024, false, 0);
    helper.SetBearerToken(u"t0ken");
    const auto first = helper.Send(HttpClient::Get, server.Url("/1"), false, u"");
    const auto second = helper.Send(HttpClient::Get, server.Url("/2"), false, u"");
    EXPECT_EQ(BodyText(first), "Bearer t0ken");
    EXPECT_EQ(BodyText(second), "Bearer t0ken");
    EXPECT_EQ(helper.ClientCount(), 1u);
}

TEST(HttpClientHelper, AnAsynchronousRequestDispatchesMessagesWhileItWaits) {
    WebMachine machine;
    DispatchCounter dispatched;
    // The server answers only once the waiting thread has dispatched the three messages.
    std::atomic<int> answeredAfterThem{0};
    TestServer server([&](const Request&, Connection& c) {
        if (Eventually([&] { return dispatched.count == 3; }))
            ++answeredAfterThem;
        c.Write(Answer(200, "async body"));
    });
    HttpClientHelper asynchronous({}, {}, 1024, true, 0);
    HttpClientHelper synchronous({}, {}, 1024, false, 0);
    for (int i = 0; i < 3; ++i)
        PostThreadMessageW(GetCurrentThreadId(), WM_APP + 7, i, 0);
    const auto a = asynchronous.Send(HttpClient::Get, server.Url("/"), false, u"");
    EXPECT_EQ(dispatched.count, 3);
    const auto s = synchronous.Send(HttpClient::Get, server.Url("/"), false, u"");
    EXPECT_EQ(a.error, 0u);
    EXPECT_EQ(a.status, s.status);
    EXPECT_EQ(BodyText(a), BodyText(s));
    EXPECT_EQ(a.GetHeader(u"Content-Length"), s.GetHeader(u"Content-Length"));
    EXPECT_EQ(answeredAfterThem, 2) << "the messages were dispatched while the request waited";
    ASSERT_TRUE(Eventually([&] { return !asynchronous.GetActualClient()->m_WorkerRunning; }));
    EXPECT_EQ(asynchronous.ClientCount(), 1u); // reused
}

// The cancel comes from another thread while the waiting thread still dispatches its messages.
TEST(HttpClientHelper, ACancelGivesTheWorkersCancelNeverASuccess) {
    WebMachine machine;
    DispatchCounter dispatched;
    PeerSignal seen;
    TestServer server([&](const Request&, Connection& c) {
        seen.Set();
        c.WaitStop(10000);
    });
    HttpClientHelper helper({}, {}, 1024, true, 0);
    auto client = helper.GetActualClient();
    const DWORD waiter = GetCurrentThreadId();
    std::thread canceller([&] {
        if (!seen.Wait())
            return;
        PostThreadMessageW(waiter, WM_APP + 7, 0, 0);
        Eventually([&] { return dispatched.count == 1; });
        client->Cancel();
    });
    const auto r = helper.Send(HttpClient::Get, server.Url("/"), false, u"");
    seen.GiveUp();
    canceller.join();
    EXPECT_EQ(dispatched.count, 1);
    EXPECT_EQ(r.error, static_cast<DWORD>(HttpClient::ErrCanceled));
}

TEST(HttpClientHelper, AWorkerThatOutlivesTheCancelWaitIsLeftToFinishOnItsOwn) {
    WebMachine machine;
    TestServer server([](const Request&, Connection& c) { c.Write(Answer(200, "late")); });
    PeerSignal inProgress, release;
    std::atomic<bool> first{true};
    HttpClientHelper helper(
        {},
        [&](DWORD chunk, DWORD, DWORD) {
            if (chunk != HttpClient::kProgressEnd && first.exchange(false)) {
                inProgress.Set();
                release.Wait(); // the worker is busy far beyond the cancel wait
            }
            return true;
        },
        1024, true, 0);
    auto busy = helper.GetActualClient();
    busy->m_CancelWait = 100;
    busy->SetRequestHeader(u"X-First", u"1");
    std::thread canceller([&] {
        if (inProgress.Wait())
            busy->Cancel();
    });
    const auto r = helper.Send(HttpClient::Get, server.Url("/"), false, u"");
    inProgress.GiveUp();
    canceller.join();
    EXPECT_EQ(r.error, static_cast<DWORD>(HttpClient::ErrAsyncTimeout));

    // The busy client gets no new request: a fresh one, without the first one's settings.
    auto fresh = helper.GetActualClient();
    EXPECT_NE(fresh.get(), busy.get());
    EXPECT_EQ(helper.ClientCount(), 2u);
    release.Set();
    ASSERT_TRUE(Eventually([&] { return !busy->m_WorkerRunning; }));
    helper.GetActualClient();
    EXPECT_EQ(helper.ClientCount(), 1u);
    const auto next = helper.Send(HttpClient::Get, server.Url("/"), false, u"");
    ASSERT_EQ(next.error, 0u);
    EXPECT_FALSE(server.Requests().back().HasHeader("X-First"));
}

TEST(HttpClientHelper, ADestroyedHelpersRunningClientIsLeftAloneAndFreedByItsWorker) {
    WebMachine machine;
    TestServer server([](const Request&, Connection& c) { c.Write(Answer(200, "x")); });
    PeerSignal inProgress, release;
    std::weak_ptr<HttpClient> watched;
    {
        auto helper = std::make_unique<HttpClientHelper>(
            HttpClient::FileTargetCallback{},
            [&](DWORD chunk, DWORD, DWORD) {
                if (chunk != HttpClient::kProgressEnd) {
                    inProgress.Set();
                    release.Wait();
                }
                return true;
            },
            1024, true, 0);
        auto client = helper->GetActualClient();
        watched = client;
        client->m_CancelWait = 50;
        std::thread canceller([&] {
            if (inProgress.Wait())
                client->Cancel();
        });
        EXPECT_EQ(helper->Send(HttpClient::Get, server.Url("/"), false, u"").error,
                  static_cast<DWORD>(HttpClient::ErrAsyncTimeout));
        inProgress.GiveUp();
        canceller.join();
        client.reset();
        helper.reset(); // the worker still runs: its client goes on the invalid list
    }
    EXPECT_FALSE(watched.expired());
    release.Set();
    EXPECT_TRUE(Eventually([&] { return watched.expired(); }));
}

// The bounds of the helper's requests hold for every client it makes, also for the one that
// replaces a client whose worker still runs: a policy is never set on one client alone.
TEST(HttpClientHelper, EveryClientOfTheHelperKeepsItsTransferPolicy) {
    WebMachine machine;
    HttpClientHelper helper({}, {}, 4096, false, 0);
    helper.SetTransferPolicy(CTransferPolicy::LocalApi());
    const auto first = helper.GetActualClient();
    EXPECT_FALSE(first->TransferPolicy().followRedirects);
    first->m_WorkerRunning = true; // as while an asynchronous request runs on it
    const auto second = helper.GetActualClient();
    first->m_WorkerRunning = false;
    ASSERT_NE(first, second);
    EXPECT_FALSE(second->TransferPolicy().followRedirects);
    EXPECT_EQ(second->TransferPolicy().deadlineMs, CTransferPolicy::LocalApi().deadlineMs);
}

// A helper that goes leaves word only for the clients whose worker still runs: such a worker then
// leaves its client alone, while a client without a worker stays usable by whoever still holds it.
TEST(HttpClientHelper, ADestroyedHelperMarksOnlyTheClientsWhoseWorkerStillRuns) {
    WebMachine machine;
    std::shared_ptr<HttpClient> running, idle;
    {
        HttpClientHelper helper({}, {}, 4096, true, 0);
        running = helper.GetActualClient();
        running->m_WorkerRunning = true; // as while an asynchronous request runs on it
        idle = helper.GetActualClient();
        ASSERT_NE(running, idle);
    }
    EnterCriticalSection(&HttpClient::ClientLock());
    const bool idleMarked = HttpClient::IsInvalidHttpClient(idle.get());
    const bool runningMarked = HttpClient::IsInvalidHttpClient(running.get());
    LeaveCriticalSection(&HttpClient::ClientLock());
    running->m_WorkerRunning = false;
    EXPECT_FALSE(idleMarked);
    EXPECT_TRUE(runningMarked);
}

// Each asynchronous request's done event is closed once its waiter and worker are both through.
TEST(HttpClientHelper, AsynchronousRequestsLeaveNoHandleOpen) {
    WebMachine machine;
    TestServer server([](const Request&, Connection& c) { c.Write(Answer(200, "async body")); });
    HttpClientHelper asynchronous({}, {}, 1024, true, 0);
    auto openHandles = [] {
        DWORD count = 0;
        EXPECT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &count));
        return count;
    };
    auto idle = [&] { return !asynchronous.GetActualClient()->m_WorkerRunning; };
    // The first request makes what the helper keeps for its lifetime.
    EXPECT_EQ(asynchronous.Send(HttpClient::Get, server.Url("/"), false, u"").error, 0u);
    ASSERT_TRUE(Eventually(idle));
    // The worker may still be closing the first request's event when it reads idle: that handle
    // can go after this count, never come on top of it.
    const DWORD before = openHandles();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(asynchronous.Send(HttpClient::Get, server.Url("/"), false, u"").error, 0u);
    EXPECT_TRUE(Eventually([&] { return idle() && openHandles() <= before; }))
        << static_cast<long>(openHandles()) - static_cast<long>(before);
}

// The helper's proxy and certificate settings reach the request it sends. A proxy without an address
// is no proxy at all: its user and password are not offered to a server that asks for credentials.
TEST(HttpClientHelper, ProxyAndCertificateSettingsReachTheRequest) {
    WebMachine machine;
    TestServer secure([](const Request&, Connection& c) { c.Write(Answer(200, "hello")); },
                      &machine.Pki().selfSigned);
    HttpClientHelper checked({}, {}, 1024, false, 0);
    EXPECT_EQ(checked.Send(HttpClient::Get, secure.Url("/"), false, u"").error, 12175u);
    HttpClientHelper unchecked({}, {}, 1024, false, 0);
    unchecked.SetCertificateCheck(false);
    EXPECT_EQ(BodyText(unchecked.Send(HttpClient::Get, secure.Url("/"), false, u"")), "hello");

    TestServer valid([](const Request&, Connection& c) { c.Write(Answer(200, "tunnelled")); },
                     &machine.Pki().valid);
    ConnectProxy proxy("proxyuser", "s3cret");
    HttpClientHelper proxied({}, {}, 1024, false, 0);
    proxied.SetProxy(Wide("127.0.0.1:" + std::to_string(proxy.Port())), u"proxyuser", u"s3cret");
    EXPECT_EQ(BodyText(proxied.Send(HttpClient::Get, valid.Url("/"), false, u"")), "tunnelled");
    EXPECT_EQ(proxy.Requests().size(), 2u); // the challenge, then the credentials

    TestServer challenging([](const Request&, Connection& c) {
        c.Write(Answer(401, "", {{"WWW-Authenticate", "Basic realm=\"jx\""}}));
    });
    HttpClientHelper direct({}, {}, 1024, false, 0);
    direct.SetProxy(u"", u"someone", u"pw");
    EXPECT_EQ(direct.Send(HttpClient::Get, challenging.Url("/"), false, u"").status, 401);
    EXPECT_EQ(challenging.Requests().size(), 1u);
}
