#include "transfer/http_setup.hpp"

#include "platform/private_socket.hpp"
#include "platform/text.hpp"

#include <array>
#include <cstdlib>
#include <mutex>

namespace korvane::http::setup {
namespace {

// One connection cache (and DNS cache) for every request of the process. libcurl calls
// the lock functions from whichever thread runs a transfer, so each kind of shared data
// gets its own mutex.
class SharedCache {
  public:
    SharedCache() {
        if (const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
            ready_ = fail(std::string("libcurl cannot start: ") + curl_easy_strerror(code));
            return;
        }
        share_ = curl_share_init();
        if (share_ == nullptr) {
            ready_ = fail("libcurl cannot make a connection cache");
            return;
        }
        set(CURLSHOPT_LOCKFUNC, "CURLSHOPT_LOCKFUNC", &SharedCache::lock);
        set(CURLSHOPT_UNLOCKFUNC, "CURLSHOPT_UNLOCKFUNC", &SharedCache::unlock);
        set(CURLSHOPT_USERDATA, "CURLSHOPT_USERDATA", this);
        set(CURLSHOPT_SHARE, "CURLSHOPT_SHARE", CURL_LOCK_DATA_CONNECT);
        set(CURLSHOPT_SHARE, "CURLSHOPT_SHARE", CURL_LOCK_DATA_DNS);
    }
    ErrorOr<CURLSH*> handle() const {
        if (!ready_)
            return std::unexpected(ready_.error());
        return share_;
    }

  private:
    // Keeps the first refusal: after it the cache is not used.
    template <typename T> void set(CURLSHoption id, const char* name, T value) {
        const CURLSHcode code = curl_share_setopt(share_, id, value);
        if (ready_ && code != CURLSHE_OK)
            ready_ =
                fail(std::string("libcurl refused ") + name + ": " + curl_share_strerror(code));
    }
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<SharedCache*>(self)->mutexFor(data).lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<SharedCache*>(self)->mutexFor(data).unlock();
    }
    std::mutex& mutexFor(curl_lock_data data) {
        return mutexes_[static_cast<std::size_t>(data) % mutexes_.size()];
    }

    CURLSH* share_ = nullptr;
    ErrorOr<void> ready_;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

} // namespace

Error refusal(CURLoption option, CURLcode code) {
    const curl_easyoption* known = curl_easy_option_by_id(option);
    const std::string name = known != nullptr ? std::string("CURLOPT_") + known->name
                                              : "option " + std::to_string(option);
    return Error{"libcurl refused " + name + ": " + curl_easy_strerror(code)};
}

ErrorOr<CURLSH*> sharedCache() {
    // Kept for the life of the process: transfers may still run on other threads when
    // the process ends, and tearing the cache down under them would crash.
    static SharedCache* cache = new SharedCache();
    return cache->handle();
}

curl_socket_t openSocket(void*, curlsocktype, curl_sockaddr* address) {
    return static_cast<curl_socket_t>(
        openPrivateSocket(address->family, address->socktype, address->protocol));
}

// libcurl reads only the lower-case http_proxy (an upper-case HTTP_PROXY can be planted
// by a request header under CGI), so the proxy is chosen here and set explicitly. Like
// other CGI-safe clients, HTTP_PROXY is ignored when REQUEST_METHOD says we run as CGI.
std::string proxyFor(std::string_view url) {
    if (startsWithNoCase(url, "https:")) {
        std::string proxy = environment("https_proxy");
        return proxy.empty() ? environment("HTTPS_PROXY") : proxy;
    }
    std::string proxy = environment("http_proxy");
    if (proxy.empty() && environment("REQUEST_METHOD").empty())
        proxy = environment("HTTP_PROXY");
    return proxy;
}

std::string noProxyList() {
    std::string list = environment("no_proxy");
    return list.empty() ? environment("NO_PROXY") : list;
}

std::string defaultUserAgent() {
    // libcurl sends no user agent of its own; name the library as its tool does.
    return std::string("libcurl/") + curl_version_info(CURLVERSION_NOW)->version;
}

ErrorOr<void> checkRequestable(std::string_view url) {
    CURLU* parsed = curl_url();
    if (parsed == nullptr)
        return fail("libcurl cannot read addresses (out of memory)");
    const CURLUcode code = curl_url_set(parsed, CURLUPART_URL, std::string(url).c_str(), 0);
    curl_url_cleanup(parsed);
    if (code != CURLUE_OK)
        return fail(std::string("libcurl cannot request it: ") + curl_url_strerror(code));
    return {};
}

} // namespace korvane::http::setup
