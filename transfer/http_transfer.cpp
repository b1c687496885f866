#include "transfer/http_transfer.hpp"

#include "platform/text.hpp"
#include "transfer/http_setup.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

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

Response::State::~State() {
    if (multi && easy)
        curl_multi_remove_handle(multi, easy);
    if (easy)
        curl_easy_cleanup(easy);
    if (multi)
        curl_multi_cleanup(multi);
    curl_slist_free_all(headerList);
}

std::size_t Response::State::onHeader(char* data, std::size_t size, std::size_t count, void* self) {
    auto* state = static_cast<State*>(self);
    state->lastByte = std::chrono::steady_clock::now();
    state->headerLine(std::string_view(data, size * count));
    return size * count;
}

std::size_t Response::State::onBody(char* data, std::size_t size, std::size_t count, void* self) {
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

void Response::State::headerLine(std::string_view line) {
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

Error Response::State::transferError() const {
    std::string detail = errorBuffer[0] ? std::string(errorBuffer) : curl_easy_strerror(result);
    return Error{"Get \"" + url + "\": " + detail, 0, ErrorKind::network};
}

std::string Response::State::phase() const {
    if (headDone)
        return "receiving the body";
    curl_off_t connected = 0;
    curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected);
    return connected > 0 ? "waiting for the status line and headers" : "connecting";
}

ErrorOr<void> Response::State::wait() {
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

void Response::State::pump(std::chrono::milliseconds wait) {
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

} // namespace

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

} // namespace korvane::http
