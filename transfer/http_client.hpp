#pragma once

#include "platform/error.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The launcher's HTTP client, on libcurl. Every request of the process shares one
// connection cache. Redirects are followed (10 at most), a connection attempt gives up
// after 30 s and nothing else times out unless the caller asks for a stall limit.
// Requests without a range ask for gzip and get the body decoded; the proxy comes from
// http_proxy/HTTP_PROXY, https_proxy/HTTPS_PROXY and no_proxy/NO_PROXY.
namespace korvane::http {

// How long a request may go without receiving anything, in any phase (connecting, waiting
// for the status line and headers, the body) before it fails.
inline constexpr std::chrono::milliseconds kStallTimeout = std::chrono::seconds(60);

enum class Method { get, head };

struct RequestOptions {
    Method method = Method::get;
    // Asks for the bytes from this offset on ("Range: bytes=N-", or "bytes=N-M" with
    // rangeEnd) and takes the body exactly as sent (no gzip).
    std::optional<std::int64_t> rangeStart;
    std::optional<std::int64_t> rangeEnd;
    // Sent as If-Range: the range only while the package still has this validator (an
    // entity tag or a date), the whole package otherwise.
    std::string ifRange;
    // Asks the server to close the connection after the answer and does not reuse it.
    bool closeConnection = false;
    // A request fails when nothing has arrived for this long; zero waits for ever.
    std::chrono::milliseconds stallTimeout = kStallTimeout;
    // Asked at least every quarter of a second while the request waits; when it says yes
    // the request ends with an error whose code is ECANCELED.
    std::function<bool()> cancelled;
    // Called each time the request waits for the network, at least every quarter of a
    // second: the caller's chance to do what is due while nothing arrives.
    std::function<void()> waiting;
};

struct ReadResult {
    std::size_t bytes = 0; // copied into the caller's buffer
    bool end = false;      // the body ended cleanly after these bytes
};

class Response {
  public:
    struct State;
    explicit Response(std::unique_ptr<State> state);
    Response(Response&&) noexcept;
    Response& operator=(Response&&) noexcept;
    ~Response(); // releases the transfer without reading the rest of the body

    // Status and headers of the final response (after redirects).
    long status() const;
    // The length the head announces; -1 when it gives none or the body is decoded.
    std::int64_t contentLength() const;
    // The first value of a header of the final response, name compared case-insensitively.
    std::optional<std::string> header(std::string_view name) const;
    std::string effectiveUrl() const;
    // How long the server took from the request's last byte to the answer's first: about
    // one round trip of the link.
    std::chrono::microseconds roundTrip() const;

    // One read of the body: up to buffer.size() bytes, as soon as any are there. A failed
    // transfer (dropped connection, short body, stall, cancelled) returns the bytes
    // received before it first and the error on the next read. A stall's code is
    // ETIMEDOUT and its message names the phase.
    ErrorOr<ReadResult> read(std::span<char> buffer);

  private:
    std::unique_ptr<State> state_;
};

// Sets up, without sending them, transfers with every option that any request sets, so
// that a libcurl that refuses one (an old one without the http/https-only protocol list,
// say) is found once at start-up, with the option's name and libcurl's reason, rather
// than a rule of the client quietly gone. Each request checks its own set-up as well.
ErrorOr<void> checkClientSetup();

// Whether a request can be made of url at all; the error says why, in libcurl's words.
ErrorOr<void> checkRequestable(std::string_view url);

// Sends the request and returns once the final response head has arrived; fails when no
// head arrives (no connection, refused, a stall, cancelled) or libcurl refuses an option.
ErrorOr<Response> get(std::string_view url, const RequestOptions& options = {});

// Sends a GET request and reads the whole body; fails when it exceeds maxBytes. cancelled,
// when given, is asked as RequestOptions::cancelled is.
ErrorOr<std::string> getBody(std::string_view url, std::size_t maxBytes,
                             std::function<bool()> cancelled = {});

} // namespace korvane::http
