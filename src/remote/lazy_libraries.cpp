// libcurl and libcrypto loaded when a remote file is opened, and the calls of
// libcurl the tool makes, passed to the library loaded.
#include "remote/lazy_libraries.h"

#ifdef RESQUERY_HAVE_CURL
#ifdef RESQUERY_LAZY_REMOTE_LIBRARIES
#define CURL_DISABLE_TYPECHECK
#endif
#include <curl/curl.h>

namespace resquery {

namespace {

// Signed requests need AWS Signature Version 4, which libcurl has from 7.75
// on; the headers the tool is built with have it, the library it runs with
// may be older.
bool signs_requests(const curl_version_info_data* info, bool signed_requests,
                    std::string& reason) {
    if (!signed_requests || (info != nullptr && info->version_num >= 0x074b00)) return true;
    reason = std::string("libcurl ") + (info != nullptr ? info->version : "(unknown version)") +
             " cannot sign requests (AWS Signature Version 4 needs libcurl 7.75 or later), "
             "which AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY ask for";
    return false;
}

}  // namespace

}  // namespace resquery

#endif

#ifndef RESQUERY_LAZY_REMOTE_LIBRARIES

namespace resquery {

#ifdef RESQUERY_HAVE_CURL
bool load_remote_libraries(bool signed_requests, std::string& reason) {
    return signs_requests(curl_version_info(CURLVERSION_NOW), signed_requests, reason);
}
#else
bool load_remote_libraries(bool, std::string&) { return true; }
#endif

}  // namespace resquery

#else

// The functions of libcurl and libcrypto that the tool and a static HDF5's S3
// driver refer to, defined here so that nothing links the two libraries; each
// forwards to the library loaded with dlopen on first use, and fails the way
// its library reports a failure when the library is not there.
#include <cstdarg>
#include <cstddef>
#include <mutex>

#include <dlfcn.h>

namespace resquery {

namespace {

struct loaded_library {
    const char* const* names;  // tried in turn
    void* handle;
    bool tried;
    std::string error;
    std::once_flag once;
};

const char* const curl_names[] = {"libcurl.so.4", "libcurl-gnutls.so.4", "libcurl.so", nullptr};
const char* const crypto_names[] = {"libcrypto.so.3", "libcrypto.so.1.1", "libcrypto.so", nullptr};
loaded_library curl_library = {curl_names, nullptr, false, std::string(), {}};
loaded_library crypto_library = {crypto_names, nullptr, false, std::string(), {}};

void* load(loaded_library& library) {
    // Once, whichever thread asks first; the others wait for it.
    std::call_once(library.once, [&library] {
        library.tried = true;
        for (const char* const* name = library.names; *name != nullptr; ++name) {
            library.handle = dlopen(*name, RTLD_NOW | RTLD_LOCAL);
            if (library.handle != nullptr) break;
            const char* error = dlerror();
            if (library.error.empty()) library.error = error != nullptr ? error : *name;
        }
    });
    return library.handle;
}

// The address of `name` in `library`, or nullptr.
template <class F>
F find(loaded_library& library, const char* name) {
    void* handle = load(library);
    return handle != nullptr ? reinterpret_cast<F>(dlsym(handle, name)) : nullptr;
}

}  // namespace

bool load_remote_libraries(bool signed_requests, std::string& reason) {
    if (load(curl_library) == nullptr) {
        reason = "Cannot load libcurl, which remote files need: " + curl_library.error;
        return false;
    }
    auto version = find<curl_version_info_data* (*)(CURLversion)>(curl_library,
                                                                  "curl_version_info");
    if (!signs_requests(version != nullptr ? version(CURLVERSION_NOW) : nullptr, signed_requests,
                        reason))
        return false;
    // libcrypto is loaded by its stand-ins below, if ever called: only the
    // library's S3 driver refers to it, and the tool does not use that driver.
    return true;
}

}  // namespace resquery

using resquery::crypto_library;
using resquery::curl_library;
using resquery::find;

extern "C" {

CURLcode curl_global_init(long flags) {
    auto f = find<CURLcode (*)(long)>(curl_library, "curl_global_init");
    return f != nullptr ? f(flags) : CURLE_FAILED_INIT;
}

void curl_global_cleanup(void) {
    // Only after an init, which loaded the library.
    if (curl_library.handle == nullptr) return;
    auto f = find<void (*)(void)>(curl_library, "curl_global_cleanup");
    if (f != nullptr) f();
}

CURL* curl_easy_init(void) {
    auto f = find<CURL* (*)(void)>(curl_library, "curl_easy_init");
    return f != nullptr ? f() : nullptr;
}

// The signatures are curl's own, whose last named parameter is an enum:
// clang warns that va_start after a parameter that a promotion could widen is
// undefined, which it is not for these enums (their values fit an int, so
// they are not promoted), as curl's own definitions rely on.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif

// Every option takes one argument of pointer size (a long, a pointer, a
// function pointer or a curl_off_t), passed the same way on the platforms the
// tool is built for.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    va_list args;
    va_start(args, option);
    void* value = va_arg(args, void*);
    va_end(args);
    auto f = find<CURLcode (*)(CURL*, CURLoption, void*)>(curl_library, "curl_easy_setopt");
    return f != nullptr ? f(handle, option, value) : CURLE_FAILED_INIT;
}

CURLMcode curl_multi_setopt(CURLM* multi, CURLMoption option, ...) {
    va_list args;
    va_start(args, option);
    void* value = va_arg(args, void*);
    va_end(args);
    auto f = find<CURLMcode (*)(CURLM*, CURLMoption, void*)>(curl_library, "curl_multi_setopt");
    return f != nullptr ? f(multi, option, value) : CURLM_INTERNAL_ERROR;
}

CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    va_list args;
    va_start(args, info);
    void* out = va_arg(args, void*);
    va_end(args);
    auto f = find<CURLcode (*)(CURL*, CURLINFO, void*)>(curl_library, "curl_easy_getinfo");
    return f != nullptr ? f(handle, info, out) : CURLE_FAILED_INIT;
}

#if defined(__clang__)
#pragma clang diagnostic pop
#endif

CURLcode curl_easy_perform(CURL* handle) {
    auto f = find<CURLcode (*)(CURL*)>(curl_library, "curl_easy_perform");
    return f != nullptr ? f(handle) : CURLE_FAILED_INIT;
}

void curl_easy_cleanup(CURL* handle) {
    auto f = find<void (*)(CURL*)>(curl_library, "curl_easy_cleanup");
    if (f != nullptr) f(handle);
}

CURL* curl_easy_duphandle(CURL* handle) {
    auto f = find<CURL* (*)(CURL*)>(curl_library, "curl_easy_duphandle");
    return f != nullptr ? f(handle) : nullptr;
}

curl_version_info_data* curl_version_info(CURLversion age) {
    auto f = find<curl_version_info_data* (*)(CURLversion)>(curl_library, "curl_version_info");
    return f != nullptr ? f(age) : nullptr;
}

CURLM* curl_multi_init(void) {
    auto f = find<CURLM* (*)(void)>(curl_library, "curl_multi_init");
    return f != nullptr ? f() : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
    auto f = find<CURLMcode (*)(CURLM*)>(curl_library, "curl_multi_cleanup");
    return f != nullptr ? f(multi) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) {
    auto f = find<CURLMcode (*)(CURLM*, CURL*)>(curl_library, "curl_multi_add_handle");
    return f != nullptr ? f(multi, handle) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) {
    auto f = find<CURLMcode (*)(CURLM*, CURL*)>(curl_library, "curl_multi_remove_handle");
    return f != nullptr ? f(multi, handle) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
    auto f = find<CURLMcode (*)(CURLM*, int*)>(curl_library, "curl_multi_perform");
    return f != nullptr ? f(multi, running) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_poll(CURLM* multi, curl_waitfd* extra, unsigned int extra_count,
                          int timeout_ms, int* ready) {
    auto f = find<CURLMcode (*)(CURLM*, curl_waitfd*, unsigned int, int, int*)>(
        curl_library, "curl_multi_poll");
    return f != nullptr ? f(multi, extra, extra_count, timeout_ms, ready) : CURLM_INTERNAL_ERROR;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* left) {
    auto f = find<CURLMsg* (*)(CURLM*, int*)>(curl_library, "curl_multi_info_read");
    return f != nullptr ? f(multi, left) : nullptr;
}

const char* curl_easy_strerror(CURLcode code) {
    auto f = find<const char* (*)(CURLcode)>(curl_library, "curl_easy_strerror");
    return f != nullptr ? f(code) : "libcurl could not be loaded";
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
    auto f = find<curl_slist* (*)(curl_slist*, const char*)>(curl_library, "curl_slist_append");
    return f != nullptr ? f(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
    auto f = find<void (*)(curl_slist*)>(curl_library, "curl_slist_free_all");
    if (f != nullptr) f(list);
}

// libcrypto, for the request signatures of a static HDF5's S3 driver, which
// the tool does not use. The types are opaque here: the driver only passes
// them on.
struct evp_md_st;

const evp_md_st* EVP_sha256(void) {
    auto f = find<const evp_md_st* (*)(void)>(crypto_library, "EVP_sha256");
    return f != nullptr ? f() : nullptr;
}

unsigned char* HMAC(const evp_md_st* md, const void* key, int key_length,
                    const unsigned char* data, std::size_t length, unsigned char* out,
                    unsigned int* out_length) {
    auto f = find<unsigned char* (*)(const evp_md_st*, const void*, int, const unsigned char*,
                                     std::size_t, unsigned char*, unsigned int*)>(crypto_library,
                                                                                  "HMAC");
    return f != nullptr ? f(md, key, key_length, data, length, out, out_length) : nullptr;
}

unsigned char* SHA256(const unsigned char* data, std::size_t length, unsigned char* out) {
    auto f = find<unsigned char* (*)(const unsigned char*, std::size_t, unsigned char*)>(
        crypto_library, "SHA256");
    return f != nullptr ? f(data, length, out) : nullptr;
}

}  // extern "C"

#endif
