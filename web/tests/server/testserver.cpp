// The scripted HTTP(S) server and the CONNECT proxy of the web tests, on Poco's sockets.
#include "testserver.h"

#include <Poco/Base64Encoder.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

namespace jxwebtest {
namespace {

// Takes the text by value and lowers a copy, byte by byte; the cast to unsigned char keeps bytes
// above 127 valid input for tolower.
std::string _Lower(std::string text) {
    for (auto& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

// Scans in arrival order, so of two headers with the same name the first wins; an absent header
// and an empty value both give "", which only HasHeader tells apart.
std::string Request::Header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (_Lower(key) == _Lower(name))
            return value;
    return {};
}

bool Request::HasHeader(const std::string& name) const {
    for (const auto& header : headers)
        if (_Lower(header.first) == _Lower(name))
            return true;
    return false;
}

// Shared by TestServer and ConnectProxy: serve must be set before Start, and lock guards requests,
// connections and the setting of stop that WaitStop waits on.
struct TestServer::Impl {
    std::unique_ptr<Poco::Net::ServerSocket> listener;
    bool tls = false;
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::condition_variable stopped;
    std::vector<Request> requests;
    std::vector<std::thread> connections;
    std::thread acceptor;
    std::function<void(Poco::Net::StreamSocket&, Impl&)> serve;

    // Port 0 lets the system pick a free port, read back by Port(); the acceptor thread starts
    // last, once the listener exists.
    void Start(const TlsFiles* files, uint16_t port = 0) {
        const Poco::Net::SocketAddress address("127.0.0.1", port);
        if (files) {
            Poco::Net::initializeSSL();
            Poco::Net::Context::Ptr context =
                new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, files->keyPem,
                                       files->certificatePem, "", Poco::Net::Context::VERIFY_NONE);
            listener = std::make_unique<Poco::Net::SecureServerSocket>(address, 16, context);
            tls = true;
        } else {
            listener = std::make_unique<Poco::Net::ServerSocket>(address, 16);
        }
        acceptor = std::thread([this] { Accept(); });
    }

    // The 20 ms poll bounds how long Stop waits for this loop to see stop; each accepted
    // connection runs serve on its own thread, and exceptions end only that connection.
    void Accept() {
        while (!stop) {
            try {
                if (!listener->poll(Poco::Timespan(0, 20000), Poco::Net::Socket::SELECT_READ))
                    continue;
                Poco::Net::StreamSocket socket = listener->acceptConnection();
                std::lock_guard<std::mutex> hold(lock);
                // Added under lock, so a thread started here is in connections before Stop swaps
                // the list out.
                connections.emplace_back([this, socket]() mutable {
                    try {
                        serve(socket, *this);
                    } catch (const Poco::Exception&) {
                        // a client that went away, or refused our certificate
                    }
                    try {
                        socket.close();
                    } catch (const Poco::Exception&) {
                    }
                });
            } catch (const Poco::Exception&) {
            }
        }
    }

    // Setting stop under the lock means a WaitStop caller cannot check the flag and then miss the
    // notify. The acceptor is joined before the swap, so no thread is added afterwards, and the
    // listener is closed only after every connection thread ends.
    void Stop() {
        {
            std::lock_guard<std::mutex> hold(lock);
            stop = true;
        }
        stopped.notify_all();
        acceptor.join();
        std::vector<std::thread> running;
        {
            std::lock_guard<std::mutex> hold(lock);
            running.swap(connections);
        }
        for (auto& t : running)
            t.join();
        listener->close();
    }

    // Reads one request: the header up to the empty line, then Content-Length bytes of body.
    bool ReadRequest(Poco::Net::StreamSocket& socket, Request& request) {
        std::string data;
        char buffer[8192];
        size_t end;
        // A peer silent for 2 seconds makes receiveBytes throw, which ends the connection through
        // the catch in Accept.
        socket.setReceiveTimeout(Poco::Timespan(2, 0));
        while ((end = data.find("\r\n\r\n")) == std::string::npos) {
            const int n = socket.receiveBytes(buffer, sizeof buffer);
            // A closed peer, or a header past about 1 MiB without a blank line, fails the read;
            // the size is checked before appending, so up to one buffer more is kept.
            if (n <= 0 || data.size() > (1u << 20))
                return false;
            data.append(buffer, static_cast<size_t>(n));
        }
        std::istringstream head(data.substr(0, end));
        std::string line;
        std::getline(head, line);
        std::istringstream first(line);
        // Only method and target are taken from the request line; the version is ignored.
        first >> request.method >> request.target;
        while (std::getline(head, line)) {
            // getline splits on LF only, so the CR of each CRLF is dropped here.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            const size_t colon = line.find(':');
            if (colon == std::string::npos)
                continue;
            std::string value = line.substr(colon + 1);
            // Leading spaces and tabs are trimmed, trailing ones kept.
            value.erase(0, value.find_first_not_of(" \t"));
            request.headers.emplace_back(line.substr(0, colon), value);
        }
        // Bytes read past the blank line already belong to the body.
        request.body = data.substr(end + 4);
        // A missing header gives strtoul of "" which is 0, so no more is read; with
        // "Content-Length: 10" and 4 body bytes already in hand, the loop reads until at least 10
        // are held, keeping any surplus.
        const size_t length = std::strtoul(request.Header("Content-Length").c_str(), nullptr, 10);
        while (request.body.size() < length) {
            const int n = socket.receiveBytes(buffer, sizeof buffer);
            if (n <= 0)
                return false;
            request.body.append(buffer, static_cast<size_t>(n));
        }
        // Only requests read in full are recorded.
        std::lock_guard<std::mutex> hold(lock);
        requests.push_back(request);
        return true;
    }

    // True once stop is set, false when the milliseconds pass first.
    bool WaitStop(int milliseconds) {
        std::unique_lock<std::mutex> hold(lock);
        return stopped.wait_for(hold, std::chrono::milliseconds(milliseconds),
                                [this] { return stop.load(); });
    }
};

namespace {

// Holds references only: the socket and the server outlive it, as it lives within one serve call.
class CConnection : public Connection {
public:
    CConnection(Poco::Net::StreamSocket& socket, TestServer::Impl& server)
        : m_socket(socket), m_server(server) {}
    bool Write(const std::string& bytes) override {
        try {
            m_socket.sendBytes(bytes.data(), static_cast<int>(bytes.size()));
            return true;
        } catch (const Poco::Exception&) {
            return false;
        }
    }
    void Abort() override {
        try {
            // A linger of zero makes close reset the connection instead of an orderly shutdown.
            m_socket.setLinger(true, 0);
            m_socket.close();
        } catch (const Poco::Exception&) {
        }
    }
    bool WaitStop(int milliseconds) override { return m_server.WaitStop(milliseconds); }

private:
    Poco::Net::StreamSocket& m_socket;
    TestServer::Impl& m_server;
};

} // namespace

TestServer::TestServer(Script script, const TlsFiles* tls, uint16_t port) : m(std::make_unique<Impl>()) {
    // One request per connection: when the read fails the script never runs, and the socket is
    // closed once the script returns.
    m->serve = [script](Poco::Net::StreamSocket& socket, Impl& server) {
        Request request;
        if (!server.ReadRequest(socket, request))
            return;
        CConnection connection(socket, server);
        script(request, connection);
    };
    m->Start(tls, port);
}

TestServer::~TestServer() {
    m->Stop();
}

uint16_t TestServer::Port() const {
    return m->listener->address().port();
}

std::u16string TestServer::Url(const std::string& path) const {
    const std::string url =
        std::string(m->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(Port()) + path;
    // Each byte widens to one UTF-16 unit, which holds for the ASCII of this URL.
    return std::u16string(url.begin(), url.end());
}

// A copy taken under the lock, as connection threads may still be appending.
std::vector<Request> TestServer::Requests() const {
    std::lock_guard<std::mutex> hold(m->lock);
    return m->requests;
}

ConnectProxy::ConnectProxy(std::string user, std::string password, std::string established)
    : m(std::make_unique<TestServer::Impl>()) {
    std::ostringstream expected;
    {
        // The encoder lives in its own scope so that its destruction flushes the last Base64 group
        // before expected.str() is read.
        Poco::Base64Encoder encoder(expected);
        encoder << user << ":" << password;
    }
    const std::string credentials = "Basic " + expected.str();
    // The status line plus the empty line that ends the proxy's answer.
    established += "\r\n\r\n";
    m->serve = [credentials, established](Poco::Net::StreamSocket& client, TestServer::Impl& server) {
        Request request;
        if (!server.ReadRequest(client, request))
            return;
        if (request.method != "CONNECT") {
            const std::string answer = Answer(405, "");
            client.sendBytes(answer.data(), static_cast<int>(answer.size()));
            return;
        }
        // An exact comparison: any other scheme spelling or encoding is answered 407.
        if (request.Header("Proxy-Authorization") != credentials) {
            const std::string answer =
                Answer(407, "", {{"Proxy-Authenticate", "Basic realm=\"jx\""}, {"Connection", "close"}});
            client.sendBytes(answer.data(), static_cast<int>(answer.size()));
            return;
        }
        // Tunnels reach loopback ports only.
        const size_t colon = request.target.rfind(':');
        const std::string host = request.target.substr(0, colon);
        if (host != "127.0.0.1" && host != "localhost")
            return;
        Poco::Net::StreamSocket target(
            Poco::Net::SocketAddress("127.0.0.1", request.target.substr(colon + 1)));
        client.sendBytes(established.data(), static_cast<int>(established.size()));
        char buffer[16384];
        // Relays both ways until either side closes or the proxy stops; the 20 ms select lets Stop
        // be seen.
        while (!server.stop) {
            Poco::Net::Socket::SocketList readable{client, target}, writable, failed;
            if (Poco::Net::Socket::select(readable, writable, failed, Poco::Timespan(0, 20000)) == 0)
                continue;
            for (auto& ready : readable) {
                Poco::Net::StreamSocket from(ready);
                // The peer is chosen by comparing sockets, so bytes from the client go to the
                // target and the reverse.
                Poco::Net::StreamSocket to = from == client ? target : client;
                const int n = from.receiveBytes(buffer, sizeof buffer);
                if (n <= 0)
                    return;
                to.sendBytes(buffer, n);
            }
        }
    };
    m->Start(nullptr);
}

ConnectProxy::~ConnectProxy() {
    m->Stop();
}

uint16_t ConnectProxy::Port() const {
    return m->listener->address().port();
}

std::vector<Request> ConnectProxy::Requests() const {
    std::lock_guard<std::mutex> hold(m->lock);
    return m->requests;
}

std::string Answer(int status, const std::string& body,
                   const std::vector<std::pair<std::string, std::string>>& headers, bool withContentLength) {
    // The reason is always "Scripted" and "Connection: close" always ends the header; Answer(404,
    // "") gives "HTTP/1.1 404 Scripted\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", with
    // the caller's headers before Content-Length.
    std::string text = "HTTP/1.1 " + std::to_string(status) + " Scripted\r\n";
    for (const auto& [name, value] : headers)
        text += name + ": " + value + "\r\n";
    if (withContentLength)
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "Connection: close\r\n\r\n" + body;
    return text;
}

} // namespace jxwebtest
