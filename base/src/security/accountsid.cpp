// CAccountSid: an owned copy of a SID with its text form and the account the local system names.
#include "jxbase/accountsid.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "jxbase/growingbuffer.h"
#include "jxbase/trace.h"

namespace {

// The text of a name buffer: at most `chars` units, and never past the buffer or its first zero.
std::u16string _sid_Text(const std::vector<WCHAR>& buffer, DWORD chars) {
    const size_t length = std::min<size_t>(chars, buffer.size());
    if (length == 0)
        return {};
    const std::u16string text(buffer.data(), length);
    return text.substr(0, text.find(u'\0'));
}

} // namespace

CAccountSid::CAccountSid(PSID sid) {
    Assign(sid);
}

CAccountSid::~CAccountSid() {
    Reset();
}

void CAccountSid::Reset() {
    if (m_pSid) {
        LocalFree(m_pSid);
        m_pSid = nullptr;
    }
    m_accountName.clear();
    m_sidText.clear();
    m_domainName.clear();
    m_accountType = SidTypeUser;
    m_dwSidLength = 0;
    m_bValid = false;
}

bool CAccountSid::Assign(PSID sid) {
    Reset();
    if (!sid || !IsValidSid(sid)) {
        JX_QRV_TRACE(0, u"CAccountSid::Assign", u"the SID is not valid\n");
        return false;
    }
    const DWORD length = GetLengthSid(sid);
    // One byte more than the SID needs, zeroed.
    PSID copy = LocalAlloc(LPTR, length + 1);
    if (!copy) {
        JX_QRV_TRACE(0, u"CAccountSid::Assign", u"LocalAlloc of %lu bytes failed\n", length + 1);
        return false;
    }
    if (!CopySid(length + 1, copy, sid)) {
        JX_QRV_TRACE(0, u"CAccountSid::Assign", u"CopySid failed with %lu\n", GetLastError());
        LocalFree(copy);
        return false;
    }
    m_pSid = copy;
    m_dwSidLength = length;
    LPWSTR text = nullptr;
    if (ConvertSidToStringSidW(m_pSid, &text)) {
        m_sidText = text;
        LocalFree(text);
    } else {
        JX_QRV_TRACE(0, u"CAccountSid::Assign", u"ConvertSidToStringSid failed with %lu\n", GetLastError());
    }
    _sid_LookupAccount();
    m_bValid = true;
    return true;
}

// The account's names on the local system; they stay empty when the lookup fails.
void CAccountSid::_sid_LookupAccount() {
    std::vector<WCHAR> name;
    std::vector<WCHAR> domain;
    DWORD nameChars = 0;
    DWORD domainChars = 0;
    SID_NAME_USE use = SidTypeUser;
    const DWORD error = jxbase::CallUntilBufferFits([&]() -> DWORD {
        nameChars = static_cast<DWORD>(name.size());
        domainChars = static_cast<DWORD>(domain.size());
        if (LookupAccountSidW(nullptr, m_pSid, name.empty() ? nullptr : name.data(), &nameChars,
                              domain.empty() ? nullptr : domain.data(), &domainChars, &use))
            return ERROR_SUCCESS;
        const DWORD failure = GetLastError();
        if (jxbase::IsBufferTooSmall(failure)) {
            try {
                name.assign(jxbase::NextBufferSize(name.size(), nameChars), 0);
                domain.assign(jxbase::NextBufferSize(domain.size(), domainChars), 0);
            } catch (const std::bad_alloc&) {
                return ERROR_NOT_ENOUGH_MEMORY;
            }
        }
        return failure;
    });
    if (error != ERROR_SUCCESS) {
        JX_QRV_TRACE(0, u"CAccountSid::Assign", u"LookupAccountSid of %ls failed with %lu\n",
                     m_sidText.c_str(), error);
        return;
    }
    // On success the sizes are the names' lengths without their zeros.
    m_accountName = _sid_Text(name, nameChars);
    m_domainName = _sid_Text(domain, domainChars);
    m_accountType = use;
}
