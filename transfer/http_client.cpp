#include "transfer/http_client.hpp"

#include "platform/text.hpp"
#include "transfer/http_setup.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

namespace korvane::http {
namespace {

constexpr long kMaxRedirects = 10;
constexpr long kConnectTimeoutSeconds = 30;
// More than a download over several connections and the page ever hold at once.
constexpr long kKeptConnections = 16;
// libcurl's receive buffer. Larger than a download block, so one pass through libcurl
// fills several blocks (the curl tool reads 100 KiB at a time for the same reason).
constexpr long kTransferBufferSize = 128 * 1024;
// libcurl may hand over many buffers in one pass; past this many unread bytes the
// transfer is paused until the reader catches up, so memory stays flat.
constexpr std::size_t kPendingLimit = 256 * 1024;

// "60 s", or "300 ms" for a limit that is not whole seconds.
std::string durationText(std::chrono::milliseconds duration) {
    if (duration.count() % 1000 == 0)
        return std::to_string(duration.count() / 1000) + " s";
    return std::to_string(duration.count()) + " ms";
}

} // namespace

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

    ~State() {
        if (multi && easy)
            curl_multi_remove_handle(multi, easy);
        if (easy)
            curl_easy_cleanup(easy);
        if (multi)
            curl_multi_cleanup(multi);
        curl_slist_free_all(headerList);
    }

    std::size_t pendingSize() const { return pending.size() - pendingOffset; }

    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self) {
        auto* state = static_cast<State*>(self);
        state->lastByte = std::chrono::steady_clock::now();
        state->headerLine(std::string_view(data, size * count));
        return size * count;
    }

    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self) {
        auto* state = static_cast<State*>(self);
        const std::size_t length = size * count;
        state->headDone = true;
        if (state->pendingSize() >= kPendingLimit && state->targetRoom() == 0) {
            // libcurl keeps these bytes and hands them over again once resumed; none of
            // them may have been taken then.
            state->paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        // Straight into the reader's buffer while it waits, so that most bytes are copied
        // once; what does not fit waits for the next read.
        const std::size_t direct = std::min(length, state->targetRoom());
        if (direct > 0) {
            std::memcpy(state->target.data() + state->targetFilled, data, direct);
            state->targetFilled += direct;
        }
        if (direct < length) {
            if (state->pendingOffset == state->pending.size()) {
                state->pending.clear();
                state->pendingOffset = 0;
            }
            state->pending.insert(state->pending.end(), data + direct, data + length);
        }
        state->lastByte = std::chrono::steady_clock::now();
        return length;
    }

    std::size_t targetRoom() const { return target.size() - targetFilled; }

    void headerLine(std::string_view line) {
        if (startsWithNoCase(line, "HTTP/")) {
            // A new response block: an interim answer, a redirect, or the final one.
            blockHeaders.clear();
            blockHasLocation = false;
            std::size_t space = line.find(' ');
            blockStatus =
                space == std::string_view::npos
                    ? 0
                    : std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
            return;
        }
        std::string text(trimSpace(line));
        if (text.empty()) {
            bool interim = blockStatus >= 100 && blockStatus < 200;
            bool followed =
                blockStatus >= 300 && blockStatus < 400 && blockStatus != 304 && blockHasLocation;
            if (!interim && !followed) {
                finalStatus = blockStatus;
                finalHeaders = blockHeaders;
                headDone = true;
            }
            return;
        }
        std::size_t colon = text.find(':');
        if (colon == std::string::npos)
            return;
        std::string name = toLowerAscii(trimSpace(std::string_view(text).substr(0, colon)));
        if (name == "location")
            blockHasLocation = true;
        blockHeaders.emplace_back(std::move(name),
                                  std::string(trimSpace(std::string_view(text).substr(colon + 1))));
    }

    Error transferError() const {
        std::string detail = errorBuffer[0] ? std::string(errorBuffer) : curl_easy_strerror(result);
        return Error{"Get \"" + url + "\": " + detail, 0, ErrorKind::network};
    }

    // What the request is waiting for, in words.
    std::string phase() const {
        if (headDone)
            return "receiving the body";
        curl_off_t connected = 0;
        curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected);
        return connected > 0 ? "waiting for the status line and headers" : "connecting";
    }

    // Lets the transfer move on for a while; the error when the request has been
    // cancelled or has received nothing for too long.
    ErrorOr<void> wait() {
        using namespace std::chrono;
        if (cancelled && cancelled())
            return std::unexpected(Error{"Get \"" + url + "\": stopped", ECANCELED});
        if (waiting)
            waiting();
        milliseconds wait{250};
        if (stallTimeout.count() > 0) {
            auto quiet = duration_cast<milliseconds>(steady_clock::now() - lastByte);
            if (quiet >= stallTimeout)
                return std::unexpected(Error{"Get \"" + url + "\": nothing received for " +
                                                 durationText(stallTimeout) + " while " + phase(),
                                             ETIMEDOUT, ErrorKind::network});
            wait = std::min(wait, stallTimeout - quiet);
        }
        pump(wait);
        return {};
    }

    // Lets libcurl move the transfer on, waiting up to `wait` for the socket.
    void pump(std::chrono::milliseconds wait) {
        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE) {
                done = true;
                result = message->data.result;
            }
        }
        if (!done && running > 0 && pendingSize() == 0 && targetFilled == 0)
            curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
};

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

namespace {

using setup::option;

// What every request of the launcher shares: the connection cache, redirects, the connect
// limit, the proxy, sockets no child inherits, and where headers and body go.
ErrorOr<void> configureTransfer(Response::State& state) {
    CURL* easy = state.easy;
    TRY(option(easy, CURLOPT_SHARE, TRY(setup::sharedCache())));
    TRY(option(easy, CURLOPT_URL, state.url.c_str()));
    TRY(option(easy, CURLOPT_ERRORBUFFER, state.errorBuffer));
    TRY(option(easy, CURLOPT_NOSIGNAL, 1L));
    TRY(option(easy, CURLOPT_FOLLOWLOCATION, 1L));
    TRY(option(easy, CURLOPT_MAXREDIRS, kMaxRedirects));
    TRY(option(easy, CURLOPT_PROTOCOLS_STR, "http,https"));
    TRY(option(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
    TRY(option(easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds));
    TRY(option(easy, CURLOPT_BUFFERSIZE, kTransferBufferSize));
    TRY(option(easy, CURLOPT_USERAGENT, setup::defaultUserAgent().c_str()));
    TRY(option(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
    TRY(option(easy, CURLOPT_PROXY, setup::proxyFor(state.url).c_str()));
    const std::string noProxy = setup::noProxyList();
    if (!noProxy.empty())
        TRY(option(easy, CURLOPT_NOPROXY, noProxy.c_str()));
    TRY(option(easy, CURLOPT_OPENSOCKETFUNCTION, &setup::openSocket));
    TRY(option(easy, CURLOPT_HEADERFUNCTION, &Response::State::onHeader));
    TRY(option(easy, CURLOPT_HEADERDATA, &state));
    TRY(option(easy, CURLOPT_WRITEFUNCTION, &Response::State::onBody));
    TRY(option(easy, CURLOPT_WRITEDATA, &state));
    return {};
}

ErrorOr<void> applyOptions(Response::State& state, const RequestOptions& options) {
    CURL* easy = state.easy;
    state.stallTimeout = options.stallTimeout;
    state.cancelled = options.cancelled;
    state.waiting = options.waiting;
    if (options.method == Method::head)
        TRY(option(easy, CURLOPT_NOBODY, 1L));
    std::vector<std::string> headers;
    if (options.rangeStart) {
        std::string range = "Range: bytes=" + std::to_string(*options.rangeStart) + "-";
        if (options.rangeEnd)
            range += std::to_string(*options.rangeEnd);
        headers.push_back(std::move(range));
        if (!options.ifRange.empty())
            headers.push_back("If-Range: " + options.ifRange);
        // The bytes go to disk exactly as the server sends them.
        TRY(option(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L));
    } else {
        TRY(option(easy, CURLOPT_ACCEPT_ENCODING, "gzip"));
        state.decoded = true;
    }
    if (options.closeConnection) {
        headers.push_back("Connection: close");
        TRY(option(easy, CURLOPT_FORBID_REUSE, 1L));
    }
    for (const std::string& header : headers) {
        curl_slist* list = curl_slist_append(state.headerList, header.c_str());
        if (list == nullptr)
            return fail("out of memory for the request's headers");
        state.headerList = list;
    }
    if (state.headerList != nullptr)
        TRY(option(easy, CURLOPT_HTTPHEADER, state.headerList));
    return {};
}

// A transfer of url set up as options ask, not yet sent; the error names the option that
// libcurl refused.
ErrorOr<std::unique_ptr<Response::State>> newTransfer(std::string_view url,
                                                      const RequestOptions& options) {
    auto state = std::make_unique<Response::State>();
    state->url = std::string(url);
    state->multi = curl_multi_init();
    state->easy = curl_easy_init();
    if (!state->multi || !state->easy)
        return fail("cannot create an HTTP transfer");
    // The connections kept for the next request are shared by every transfer, and each
    // transfer's own limit (four times its one handle) would close the kept ones as soon
    // as a download runs over several connections.
    if (const CURLMcode set =
            curl_multi_setopt(state->multi, CURLMOPT_MAXCONNECTS, kKeptConnections);
        set != CURLM_OK)
        return fail(std::string("libcurl refused CURLMOPT_MAXCONNECTS: ") +
                    curl_multi_strerror(set));
    TRY(configureTransfer(*state));
    TRY(applyOptions(*state, options));
    return state;
}

} // namespace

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
