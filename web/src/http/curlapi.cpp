// Loading libcurl at its first use (see curlapi.h).
#include "curlapi.h"

#include <dlfcn.h>

#include "jxbase/trace.h"
#include "jxplat/text.h"

// The library's name as the loader finds it (the name its packages install it under).
#ifndef JX_LIBCURL_SONAME
#define JX_LIBCURL_SONAME "libcurl.so.4"
#endif

namespace {

// Fills the typed pointer from the loaded library's symbol. The result is false when dlsym finds
// no such name.
template <typename F> bool _curl_Resolve(void* library, const char* name, F& function) {
    function = reinterpret_cast<F>(::dlsym(library, name));
    return function != nullptr;
}

// On any failure the returned record has loaded false and null pointers, so callers test loaded
// before calling anything.
CCurlApi _curl_Load() {
    CCurlApi api;
    // The library stays loaded until the process ends.
    void* library = ::dlopen(JX_LIBCURL_SONAME, RTLD_NOW | RTLD_LOCAL);
    // RTLD_NOW binds every symbol at load time; RTLD_LOCAL keeps them out of the lookup of
    // libraries loaded later.
    if (!library) {
        // dlerror may return null, hence the empty text in the trace.
        const char* why = ::dlerror();
        JX_ENGINE_TRACE(1, u"CurlApi", u"%s cannot be loaded: %s", jxtext::W(JX_LIBCURL_SONAME).c_str(),
                        jxtext::W(why ? why : "").c_str());
        return api;
    }
    // The && chain stops at the first name that cannot be resolved.
    const bool complete = _curl_Resolve(library, "curl_global_init", api.global_init) &&
                          _curl_Resolve(library, "curl_easy_init", api.easy_init) &&
                          _curl_Resolve(library, "curl_easy_setopt", api.easy_setopt) &&
                          _curl_Resolve(library, "curl_easy_getinfo", api.easy_getinfo) &&
                          _curl_Resolve(library, "curl_easy_cleanup", api.easy_cleanup) &&
                          _curl_Resolve(library, "curl_multi_init", api.multi_init) &&
                          _curl_Resolve(library, "curl_multi_add_handle", api.multi_add_handle) &&
                          _curl_Resolve(library, "curl_multi_remove_handle", api.multi_remove_handle) &&
                          _curl_Resolve(library, "curl_multi_perform", api.multi_perform) &&
                          _curl_Resolve(library, "curl_multi_poll", api.multi_poll) &&
                          _curl_Resolve(library, "curl_multi_wakeup", api.multi_wakeup) &&
                          _curl_Resolve(library, "curl_multi_info_read", api.multi_info_read) &&
                          _curl_Resolve(library, "curl_multi_cleanup", api.multi_cleanup) &&
                          _curl_Resolve(library, "curl_slist_append", api.slist_append) &&
                          _curl_Resolve(library, "curl_slist_free_all", api.slist_free_all) &&
                          _curl_Resolve(library, "curl_url", api.url) &&
                          _curl_Resolve(library, "curl_url_set", api.url_set) &&
                          _curl_Resolve(library, "curl_url_get", api.url_get) &&
                          _curl_Resolve(library, "curl_url_cleanup", api.url_cleanup) &&
                          _curl_Resolve(library, "curl_free", api.free);
    if (!complete) {
        JX_ENGINE_TRACE(1, u"CurlApi", u"%s lacks a function the HTTP client calls.",
                        jxtext::W(JX_LIBCURL_SONAME).c_str());
        // A fresh record is returned so that no partly filled set of pointers escapes.
        return CCurlApi();
    }
    api.loaded = true;
    return api;
}

} // namespace

const CCurlApi& CurlApi() {
    // A function-local static is initialised once, even with concurrent first calls, so a failed
    // load is not retried for the life of the process.
    static const CCurlApi api = _curl_Load();
    return api;
}
