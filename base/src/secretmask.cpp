#include "jxbase/secretmask.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "jxplat/text.h"

namespace {

std::mutex& _mask_Lock() {
    static auto* lock = new std::mutex;
    return *lock;
}

std::vector<std::u16string>& _mask_Secrets() {
    static auto* secrets = new std::vector<std::u16string>;
    return *secrets;
}

bool _mask_IsBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

// The name of a NAME=VALUE pair whose "=" stands at `equals`: the word before it, blanks between
// name and "=" skipped, up to a blank, a quote or the "/" of the switch.
std::u16string_view _mask_NameBefore(std::u16string_view text, size_t equals) {
    size_t end = equals;
    while (end > 0 && _mask_IsBlank(text[end - 1]))
        --end;
    size_t begin = end;
    while (begin > 0 && !_mask_IsBlank(text[begin - 1]) && text[begin - 1] != u'"' && text[begin - 1] != u'/')
        --begin;
    return text.substr(begin, end - begin);
}

// The end of the value that starts at `begin`: the next blank or tab followed by "/" outside
// quotes, else the end of the text. `quoted` says whether `begin` lies inside quotes.
size_t _mask_ValueEnd(std::u16string_view text, size_t begin, bool quoted) {
    for (size_t at = begin; at < text.size(); ++at) {
        if (text[at] == u'"')
            quoted = !quoted;
        else if (!quoted && _mask_IsBlank(text[at]) && at + 1 < text.size() && text[at + 1] == u'/')
            return at;
    }
    return text.size();
}

// Every stretch of the text that remembered values cover becomes one mask. The values are found in
// the text as given, never in masks already written: a value that the mask holds cannot change or
// lengthen a mask, and values that overlap are hidden whole, not only the part one of them leaves.
std::u16string _mask_Values(std::u16string_view text) {
    std::vector<std::u16string> secrets;
    {
        std::lock_guard<std::mutex> guard(_mask_Lock());
        secrets = _mask_Secrets();
    }
    std::vector<bool> covered(text.size(), false);
    for (const std::u16string& secret : secrets)
        for (size_t at = text.find(secret); at != std::u16string_view::npos; at = text.find(secret, at + 1))
            std::fill_n(covered.begin() + static_cast<std::ptrdiff_t>(at), secret.size(), true);
    std::u16string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        if (!covered[at]) {
            out += text[at++];
            continue;
        }
        out += kMaskedSecret;
        while (at < text.size() && covered[at])
            ++at;
    }
    return out;
}

std::u16string _mask_Pairs(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    size_t copied = 0;
    bool quoted = false; // whether the scan stands inside quotes
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] == u'"') {
            quoted = !quoted;
            continue;
        }
        if (text[at] != u'=' || !IsProtectedName(_mask_NameBefore(text, at)))
            continue;
        const size_t end = _mask_ValueEnd(text, at + 1, quoted);
        out.append(text.substr(copied, at + 1 - copied));
        out += kMaskedSecret;
        // A value that ran to its closing quote leaves the scan outside quotes; one that ran to the
        // end of the text ends the scan.
        quoted = false;
        copied = end;
        at = end == text.size() ? end : end - 1;
    }
    if (copied < text.size())
        out.append(text.substr(copied));
    return out;
}

} // namespace

bool IsProtectedName(std::u16string_view name) {
    if (!name.empty() && (name.front() == u'\u00A7' || name.front() == u'@')) // "§", "@"
        name.remove_prefix(1);
    // "_AccessKey" hands an access key of the management server to the setup: a secret too.
    return name.starts_with(u"__") || jxtext::EqualsNoCase(name, u"_AccessKey");
}

void RememberSecret(std::u16string_view value) {
    if (value.empty())
        return;
    std::lock_guard<std::mutex> guard(_mask_Lock());
    std::vector<std::u16string>& secrets = _mask_Secrets();
    if (std::find(secrets.begin(), secrets.end(), value) != secrets.end())
        return;
    secrets.emplace_back(value);
}

std::u16string MaskProtectedArguments(std::u16string_view text) {
    return _mask_Pairs(_mask_Values(text));
}
