#include "transfer/http_client.hpp"

#include "platform/text.hpp"
#include "transfer/http_setup.hpp"
#include "transfer/http_transfer.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace korvane::http {

Response::Response(std::unique_ptr<State> state) : state_(std::move(state)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

long Response::status() const {
    return state_->finalStatus;
}

std::int64_t Response::contentLength() const {
    if (state_->decoded) {
        // A body that libcurl decodes is longer than the announced length.
        std::optional<std::string> encoding = header("content-encoding");
        if (encoding && toLowerAscii(*encoding) != "identity")
            return -1;
    }
    curl_off_t length = -1;
    if (curl_easy_getinfo(state_->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
        return -1;
    return length;
}

std::optional<std::string> Response::header(std::string_view name) const {
    std::string wanted = toLowerAscii(name);
    for (const auto& [key, value] : state_->finalHeaders) {
        if (key == wanted)
            return value;
    }
    return std::nullopt;
}

std::string Response::effectiveUrl() const {
    char* url = nullptr;
    curl_easy_getinfo(state_->easy, CURLINFO_EFFECTIVE_URL, &url);
    return url ? std::string(url) : state_->url;
}

std::chrono::microseconds Response::roundTrip() const {
    curl_off_t sent = 0;
    curl_off_t answered = 0;
    curl_easy_getinfo(state_->easy, CURLINFO_PRETRANSFER_TIME_T, &sent);
    curl_easy_getinfo(state_->easy, CURLINFO_STARTTRANSFER_TIME_T, &answered);
    return std::chrono::microseconds(std::max<curl_off_t>(answered - sent, 0));
}

ErrorOr<ReadResult> Response::read(std::span<char> buffer) {
    State& state = *state_;
    ReadResult result;
    if (state.pendingSize() == 0) {
        // libcurl fills the buffer itself while this waits (and while it resumes a
        // paused transfer, which hands the held bytes over at once).
        state.target = buffer;
        state.targetFilled = 0;
        struct Detach {
            State& state;
            ~Detach() {
                state.target = {};
                state.targetFilled = 0;
            }
        } detach{state};
        if (state.paused) {
            state.paused = false;
            curl_easy_pause(state.easy, CURLPAUSE_CONT);
        }
        while (state.targetFilled == 0 && state.pendingSize() == 0 && !state.done)
            TRY(state.wait());
        result.bytes = state.targetFilled;
    } else {
        result.bytes = std::min(buffer.size(), state.pendingSize());
        std::memcpy(buffer.data(), state.pending.data() + state.pendingOffset, result.bytes);
        state.pendingOffset += result.bytes;
    }
    if (state.pendingSize() == 0 && state.done) {
        if (state.result != CURLE_OK) {
            if (result.bytes > 0)
                return result; // the error comes with the next read
            return std::unexpected(state.transferError());
        }
        result.end = true;
    }
    return result;
}

ErrorOr<void> checkClientSetup() {
    // Every option any request sets: a plain request, a HEAD, and a resume's range with
    // If-Range on a connection that is closed after it.
    const RequestOptions kinds[] = {
        {},
        {.method = Method::head},
        {.rangeStart = 1, .rangeEnd = 2, .ifRange = "\"check\"", .closeConnection = true},
    };
    for (const RequestOptions& kind : kinds) {
        auto transfer = newTransfer("http://127.0.0.1/", kind);
        if (!transfer)
            return fail("the HTTP client cannot be set up: " + transfer.error().message);
    }
    return {};
}

ErrorOr<void> checkRequestable(std::string_view url) {
    return setup::checkRequestable(url);
}

ErrorOr<Response> get(std::string_view url, const RequestOptions& options) {
    auto transfer = newTransfer(url, options);
    if (!transfer)
        return fail("Get \"" + std::string(url) + "\": " + transfer.error().message);
    std::unique_ptr<Response::State> state = std::move(transfer).value();
    if (const CURLMcode added = curl_multi_add_handle(state->multi, state->easy); added != CURLM_OK)
        return fail("Get \"" + state->url + "\": " + curl_multi_strerror(added));
    state->lastByte = std::chrono::steady_clock::now();
    while (!state->headDone && !state->done)
        TRY(state->wait());
    if (!state->headDone) {
        state->result = state->result == CURLE_OK ? CURLE_GOT_NOTHING : state->result;
        return std::unexpected(state->transferError());
    }
    return Response(std::move(state));
}

ErrorOr<std::string> getBody(std::string_view url, std::size_t maxBytes,
                             std::function<bool()> cancelled) {
    Response response = TRY(get(url, {.cancelled = std::move(cancelled)}));
    std::string body;
    std::vector<char> block(64 * 1024);
    for (;;) {
        ReadResult chunk = TRY(response.read(block));
        if (body.size() + chunk.bytes > maxBytes)
            return fail("Get \"" + std::string(url) + "\": the page is larger than " +
                        std::to_string(maxBytes) + " bytes");
        body.append(block.data(), chunk.bytes);
        if (chunk.end)
            return body;
    }
}

} // namespace korvane::http
