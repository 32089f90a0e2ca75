// The three request operations of the protobuf layer.
#include "jxweb/ProtobufHttpClient.h"

#include <algorithm>
#include <exception>
#include <google/protobuf/message_lite.h>
#include <vector>

#include "jxbase/textconv.h"
#include "jxbase/trace.h"

// The content-type check handed to HttpClientHelper captures this, so it runs
// HasInvalidContentType on this object whenever the helper calls it.
ProtobufHttpClient::ProtobufHttpClient(HttpClient::ProgressCallback progress, DWORD initialReceiveBufferSize,
                                       bool asynchronous, LONG bandwidthLimit)
    : HttpClientHelper([this](const HttpClient::Result& result) { return HasInvalidContentType(result); },
                       std::move(progress), initialReceiveBufferSize, asynchronous, bandwidthLimit) {}

// A response counts as invalid when its Content-Type has no kMediaType prefix, so a media type
// followed by parameters still passes.
bool ProtobufHttpClient::HasInvalidContentType(const HttpClient::Result& result) const {
    return !result.HasHeaderWithPrefix(u"Content-Type", kMediaType);
}

// Does nothing here; Get, Post, GetAsFile and JxWebClient::GetAsString call it after every Send,
// passing the result and the caller's name.
void ProtobufHttpClient::OnResponse(const HttpClient::Result&, const char16_t*) {}

bool ParseProtobufAnswer(const HttpClient::Result& result, google::protobuf::MessageLite& message) {
    // Only bytes held in memory are parsed: a body that went to a file keeps its length in the
    // result but no bytes here, and no count may reach past what the buffer holds.
    const size_t length = result.body ? std::min<size_t>(result.bodyLength, result.body->size()) : 0;
    // An empty vector or a missing body could give a null data pointer, so a zero length is paired
    // with a literal's address instead.
    const void* data = length ? static_cast<const void*>(result.body->data()) : "";
    return message.ParseFromArray(data, static_cast<int>(length));
}

HttpClient::Result ProtobufHttpClient::_PbException(const char16_t* callerName, const char* what) {
    // Tracing happens only at debug level 5 or above, and a null what is traced as an empty
    // string.
    if (g_JxSetupEngineLibDebugLevel >= 5)
        DebugTrace(u"(%u) JxSetupEngineLib: %s(): Exception: %s", GetCurrentThreadId(), callerName,
                   Utf8ToWide(what ? what : "").c_str());
    // The result has no status and no body, only ErrException and the protobuf error name, so
    // callers see a thrown exception as an ordinary failed result.
    HttpClient::Result result;
    result.error = HttpClient::ErrException;
    result.errorName = HttpClient::Result::NameProtobufError;
    return result;
}

bool ProtobufHttpClient::_PbSetRequest(const google::protobuf::MessageLite& request,
                                       HttpClient::Result& result) {
    // The buffer is sized by ByteSizeLong; when SerializeToArray returns false, the result gets
    // ErrProtobufSerialize and nothing is sent.
    std::vector<BYTE> serialized(request.ByteSizeLong());
    if (!request.SerializeToArray(serialized.data(), static_cast<int>(serialized.size()))) {
        result.error = HttpClient::ErrProtobufSerialize;
        result.errorName = HttpClient::Result::NameProtobufError;
        return false;
    }
    // An empty message still goes out with its media type and an empty body (the body is copied).
    static const BYTE kNothing = 0;
    // data() of an empty vector may be null, so kNothing supplies a valid address for the
    // zero-length body.
    SetRequestBody(serialized.empty() ? &kNothing : serialized.data(), static_cast<DWORD>(serialized.size()),
                   true);
    // Setting Content-Type here replaces the empty value that an earlier Get or GetAsFile left on
    // this client.
    SetRequestHeader(u"Accept", kMediaType);
    SetRequestHeader(u"Content-Type", kMediaType);
    return true;
}

HttpClient::Result ProtobufHttpClient::Get(google::protobuf::MessageLite& response,
                                           const std::u16string& url) {
    // Headers and the body stay on the client between calls, so each operation sets Accept and
    // clears Content-Type and the body before it sends.
    try {
        SetRequestHeader(u"Accept", kMediaType);
        SetRequestHeader(u"Content-Type", u""); // a Content-Type of an earlier Post is not sent
        ClearRequestBody();
        // With false and an empty path the body is kept in memory, where ParseProtobufAnswer can
        // read it.
        HttpClient::Result result = Send(HttpClient::Get, url, false, u"");
        OnResponse(result, u"ProtobufHttpClient::Get");
        // The status is the caller's to judge: an error answer's protobuf body is parsed too.
        if (result.error == 0 && result.body && !ParseProtobufAnswer(result, response)) {
            // A transport error or a missing body leaves response untouched and the result as Send
            // returned it; only a body that fails to parse becomes ErrProtobufDeserialize.
            result.error = HttpClient::ErrProtobufDeserialize;
            result.errorName = HttpClient::Result::NameProtobufError;
        }
        return result;
    } catch (const std::exception& e) {
        // Only std::exception is caught; any other thrown type leaves this method.
        return _PbException(u"ProtobufHttpClient::Get", e.what());
    }
}

HttpClient::Result ProtobufHttpClient::Post(const google::protobuf::MessageLite& request,
                                            google::protobuf::MessageLite& response,
                                            const std::u16string& url) {
    // When serialisation fails, the two-argument Post returns before sending with a non-zero
    // error, so no parse is tried.
    HttpClient::Result result = Post(request, url);
    if (result.error == 0 && result.body && !ParseProtobufAnswer(result, response)) {
        result.error = HttpClient::ErrProtobufDeserialize;
        result.errorName = HttpClient::Result::NameProtobufError;
    }
    return result;
}

HttpClient::Result ProtobufHttpClient::Post(const google::protobuf::MessageLite& request,
                                            const std::u16string& url) {
    try {
        HttpClient::Result result;
        // On a serialisation failure, the result filled by _PbSetRequest is returned without any
        // network call.
        if (!_PbSetRequest(request, result))
            return result;
        result = Send(HttpClient::Post, url, false, u"");
        OnResponse(result, u"ProtobufHttpClient::Post");
        return result;
    } catch (const std::exception& e) {
        return _PbException(u"ProtobufHttpClient::Post", e.what());
    }
}

HttpClient::Result ProtobufHttpClient::GetAsFile(google::protobuf::MessageLite& response,
                                                 const std::u16string& url, const std::u16string& filePath,
                                                 const std::u16string& acceptedType) {
    try {
        SetRequestHeader(u"Accept", acceptedType.empty() ? std::u16string(kMediaType) + u",*/*"
                                                         : std::u16string(kMediaType) + u"," + acceptedType);
        SetRequestHeader(u"Content-Type", u"");
        ClearRequestBody();
        HttpClient::Result result = Send(HttpClient::Get, url, true, filePath);
        OnResponse(result, u"ProtobufHttpClient::GetAsFile");
        // Only a 200 answer is inspected; any other status is returned unchanged for the caller to
        // judge.
        if (result.error == 0 && result.status == 200) {
            if (result.HasHeaderWithPrefix(u"Content-Type", kMediaType) && result.body) {
                // A protobuf answer instead of the file.
                if (!ParseProtobufAnswer(result, response)) {
                    result.error = HttpClient::ErrProtobufDeserialize;
                    result.errorName = HttpClient::Result::NameProtobufError;
                }
            } else if (!acceptedType.empty() && !result.HasHeaderWithPrefix(u"Content-Type", acceptedType)) {
                result.error = HttpClient::ErrProtobufInvalidContentType;
                result.errorName = HttpClient::Result::NameProtobufError;
            }
        }
        return result;
    } catch (const std::exception& e) {
        return _PbException(u"ProtobufHttpClient::GetAsFile", e.what());
    }
}
