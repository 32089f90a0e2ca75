// The helper's list of clients and the settings it forwards.
#include "jxweb/HttpClientHelper.h"

#include "jxsetupdata/JxLog.h"

// Only stores the settings that each new client receives. No client exists until the first call
// that needs one, and the policy starts as the CTransferPolicy default (Answers).
HttpClientHelper::HttpClientHelper(HttpClient::FileTargetCallback fileTarget,
                                   HttpClient::ProgressCallback progress, DWORD initialReceiveBufferSize,
                                   bool asynchronous, LONG bandwidthLimit)
    : m_FileTargetCallback(std::move(fileTarget)), m_ProgressCallback(std::move(progress)),
      m_InitialReceiveBufferSize(initialReceiveBufferSize), m_Asynchronous(asynchronous),
      m_BandwidthLimit(bandwidthLimit) {}

HttpClientHelper::~HttpClientHelper() {
    // A worker that still runs finds its client on the invalid list and leaves it alone; the work
    // item's shared handle keeps the client alive until then.
    for (const auto& client : m_Clients)
        if (client->m_WorkerRunning)
            HttpClient::AddInvalidHttpClient(client.get());
}

std::shared_ptr<HttpClient> HttpClientHelper::GetActualClient() {
    // A new client is made when there is none yet, or when the newest one's worker still runs. It
    // takes over only the helper's stored settings (file target, progress, buffer size, bandwidth
    // limit, policy). Headers, body, proxy and certificate check set on an earlier client are not
    // carried over.
    if (m_Clients.empty() || m_Clients.back()->m_WorkerRunning) {
        auto client = std::make_shared<HttpClient>(m_ProgressCallback, m_InitialReceiveBufferSize);
        client->m_FileTargetCallback = m_FileTargetCallback;
        client->m_BandwidthLimit = m_BandwidthLimit;
        client->SetTransferPolicy(m_Policy);
        m_Clients.push_back(client);
    }
    // Idle clients are dropped from the front while at least two remain. The loop stops at the
    // first running one, so [A idle, B running, C new] becomes [B, C].
    while (m_Clients.size() >= 2 && !m_Clients.front()->m_WorkerRunning)
        m_Clients.erase(m_Clients.begin());
    return m_Clients.back();
}

HttpClient::Result HttpClientHelper::Send(int method, const std::u16string& url, bool toFile,
                                          const std::u16string& filePath) {
    // This may make a fresh client, and then any header or body set before went to the old one.
    const auto client = GetActualClient();
    // The client refuses the request; the log says which header (never its value: a token, say).
    if (const std::u16string unsafe = client->UnsafeRequestHeader(); !unsafe.empty())
        JxSetup::Data::Instance()->Log(JxSetup::Data::LP_ERROR, u"lib", u"HttpClientHelper::Send",
                                       u"The request header %s holds a line break or NUL character: the "
                                       u"request to %s is not sent.",
                                       unsafe.c_str(), url.c_str());
    // The synchronous path asks Send to reset the cancel event, so an earlier cancel does not end
    // this request.
    return m_Asynchronous ? client->SendAwait(method, url, toFile, filePath)
                          : client->Send(method, url, toFile, filePath, true);
}

void HttpClientHelper::SetRequestBody(const void* data, DWORD length, bool copy) {
    // Like every setter here, this goes through GetActualClient, so it lands on the client that
    // the next Send will use.
    GetActualClient()->SetRequestBody(data, length, copy);
}

void HttpClientHelper::ClearRequestBody() {
    GetActualClient()->ClearRequestBody();
}

void HttpClientHelper::SetRequestHeader(const std::u16string& name, const std::u16string& value) {
    GetActualClient()->SetRequestHeader(name, value);
}

void HttpClientHelper::SetProxy(const std::u16string& url, const std::u16string& user,
                                const std::u16string& password) {
    // An empty URL leaves the current proxy as it is; it never clears it.
    if (!url.empty())
        GetActualClient()->SetProxy(url, user, password);
}

void HttpClientHelper::SetCertificateCheck(bool check) {
    // The helper does not store this setting, so a client made later starts with its default check
    // again.
    GetActualClient()->m_CheckCertificates = check;
}

void HttpClientHelper::SetBearerToken(const std::u16string& token) {
    SetRequestHeader(u"Authorization", u"Bearer " + token);
}

void HttpClientHelper::SetTransferPolicy(const CTransferPolicy& policy) {
    // The policy is kept so that clients made later start with it too.
    m_Policy = policy;
    GetActualClient()->SetTransferPolicy(policy);
}
