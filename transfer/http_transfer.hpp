#pragma once

#include "platform/error.hpp"
#include "transfer/http_client.hpp"

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One request's libcurl transfer: what libcurl hands over (header lines, body bytes) kept
// until the response's reader takes it, and the wait that watches for stalls and stops.
// Only the HTTP client's own files see it; callers hold a Response.
namespace korvane::http {

struct Response::State {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    std::string url;
    bool decoded = false; // asked for gzip, so libcurl undoes any content encoding

    // Headers of the response block being received, and of the final one.
    long blockStatus = 0;
    bool blockHasLocation = false;
    std::vector<std::pair<std::string, std::string>> blockHeaders;
    std::vector<std::pair<std::string, std::string>> finalHeaders;
    long finalStatus = 0;
    bool headDone = false;

    // Body bytes received and not yet read: first into the buffer of a read that waits for
    // them, the rest here.
    std::span<char> target;
    std::size_t targetFilled = 0;
    std::vector<char> pending;
    std::size_t pendingOffset = 0;

    bool paused = false;
    bool done = false;
    CURLcode result = CURLE_OK;
    std::chrono::milliseconds stallTimeout{0};
    std::function<bool()> cancelled;
    std::function<void()> waiting;
    // When anything (a header line, body bytes) last arrived, or the request was sent.
    std::chrono::steady_clock::time_point lastByte = std::chrono::steady_clock::now();

    ~State();

    std::size_t pendingSize() const { return pending.size() - pendingOffset; }
    std::size_t targetRoom() const { return target.size() - targetFilled; }

    // libcurl's header and write callbacks, with the state as their user pointer.
    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self);

    Error transferError() const;
    // Lets the transfer move on for a while; the error when the request has been
    // cancelled or has received nothing for too long.
    ErrorOr<void> wait();

  private:
    void headerLine(std::string_view line);
    // What the request is waiting for, in words.
    std::string phase() const;
    // Lets libcurl move the transfer on, waiting up to `wait` for the socket.
    void pump(std::chrono::milliseconds wait);
};

// A transfer of url set up as options ask, not yet sent; the error names the option that
// libcurl refused.
ErrorOr<std::unique_ptr<Response::State>> newTransfer(std::string_view url,
                                                      const RequestOptions& options);

} // namespace korvane::http
