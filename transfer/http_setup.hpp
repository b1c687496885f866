#pragma once

#include "platform/error.hpp"

#include <curl/curl.h>

#include <string>
#include <string_view>

// What every transfer of the HTTP client is set up with, and how a setting is checked:
// the rules of the client (http and https only, the proxy, the time-outs, the shared
// connections) hold only when libcurl takes each option, so none is set unchecked.
namespace korvane::http::setup {

// "libcurl refused CURLOPT_NAME: libcurl's reason".
Error refusal(CURLoption option, CURLcode code);

// Sets one option of a transfer; the refusal is the error.
template <typename T> ErrorOr<void> option(CURL* easy, CURLoption id, T value) {
    const CURLcode code = curl_easy_setopt(easy, id, value);
    if (code != CURLE_OK)
        return std::unexpected(refusal(id, code));
    return {};
}

// The connection and DNS cache every request of the process shares, made once; the error
// when libcurl cannot be started or refuses to share (requests must then not run, as
// unlocked sharing between threads would corrupt the cache).
ErrorOr<CURLSH*> sharedCache();

// libcurl's CURLOPT_OPENSOCKETFUNCTION: its connections' sockets are made so that no
// program the launcher starts inherits them.
curl_socket_t openSocket(void* unused, curlsocktype purpose, curl_sockaddr* address);

// The proxy for url from the environment ("" for none) and the hosts that go direct.
std::string proxyFor(std::string_view url);
std::string noProxyList();

// What the client names itself as: "libcurl/VERSION", as the library's own tool does.
std::string defaultUserAgent();

// Whether libcurl can make a request of url at all (a blank in the host, a scheme it does
// not know); the error says why in libcurl's words.
ErrorOr<void> checkRequestable(std::string_view url);

} // namespace korvane::http::setup
