#include "support/test_server.hpp"

// The distribution's libcpp-httplib is a compiled library built with these three; its
// header declares different class layouts without them, so they must match here.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#ifndef CPPHTTPLIB_ZLIB_SUPPORT
#define CPPHTTPLIB_ZLIB_SUPPORT
#endif
#ifndef CPPHTTPLIB_BROTLI_SUPPORT
#define CPPHTTPLIB_BROTLI_SUPPORT
#endif
#include <httplib.h>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <variant>

namespace korvane::test {

namespace {

// Large packages go out in pieces of this size so they stream like from a real server.
constexpr std::size_t kPieceSize = 64 * 1024;

struct Page {
    std::string body;
    std::string contentType;
    int status = 200;
};

struct Package {
    // Shared so that a response still streaming keeps its bytes when the test replaces them.
    std::shared_ptr<const std::string> bytes;
    PackageOptions options;
};

struct Redirect {
    std::string target;
};

using Route = std::variant<Page, Package, Redirect>;

struct ByteRange {
    std::size_t first = 0;
    std::size_t last = 0; // inclusive
};

std::string lowerCase(std::string text) {
    std::ranges::transform(text, text.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Through a proxy the target is "http://host:port/path"; routing only looks at the path.
std::string routedPath(const std::string& path) {
    const auto schemeEnd = path.find("://");
    if (schemeEnd == std::string::npos || path.find('/') < schemeEnd)
        return path;
    const auto pathStart = path.find('/', schemeEnd + 3);
    return pathStart == std::string::npos ? std::string("/") : path.substr(pathStart);
}

std::optional<std::size_t> parseNumber(std::string_view text) {
    std::size_t value = 0;
    if (text.empty())
        return std::nullopt;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

enum class RangeKind { None, Satisfiable, Unsatisfiable };

// Reads a single "bytes=N-", "bytes=N-M" or "bytes=-K" the way a file server does. Anything
// else (several ranges, other units) is ignored, which the protocol allows, and answers 200.
RangeKind parseRange(const std::string& header, std::size_t size, ByteRange& range) {
    constexpr std::string_view prefix = "bytes=";
    std::string_view text = header;
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    if (!text.starts_with(prefix))
        return RangeKind::None;
    text.remove_prefix(prefix.size());
    if (text.find(',') != std::string_view::npos)
        return RangeKind::None;
    const auto dash = text.find('-');
    if (dash == std::string_view::npos)
        return RangeKind::None;
    const auto firstText = text.substr(0, dash);
    const auto lastText = text.substr(dash + 1);
    if (firstText.empty()) {
        const auto suffix = parseNumber(lastText);
        if (!suffix)
            return RangeKind::None;
        if (*suffix == 0 || size == 0)
            return RangeKind::Unsatisfiable;
        range.first = size - std::min(*suffix, size);
        range.last = size - 1;
        return RangeKind::Satisfiable;
    }
    const auto first = parseNumber(firstText);
    if (!first)
        return RangeKind::None;
    std::size_t last = size == 0 ? 0 : size - 1;
    if (!lastText.empty()) {
        const auto parsed = parseNumber(lastText);
        if (!parsed || *parsed < *first)
            return RangeKind::None;
        last = std::min(last, *parsed);
    }
    if (*first >= size)
        return RangeKind::Unsatisfiable;
    range.first = *first;
    range.last = last;
    return RangeKind::Satisfiable;
}

std::string gzipped(std::string_view data) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw std::runtime_error("deflate did not finish");
    return out;
}

} // namespace

struct TestServer::Impl {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    // Set before stopping so that stalled responses let go of their worker threads.
    std::atomic<bool> stopping{false};

    mutable std::mutex mutex;
    std::map<std::string, Route> routes;
    std::map<std::string, std::string> chains; // path prefix -> final target
    std::vector<RecordedRequest> recorded;
    std::map<std::string, int> silenced; // path -> downloads answered with silence so far
    std::map<std::string, int> stalled;  // path -> parts stalled so far
    struct Hold {
        int count = 0;
        std::chrono::milliseconds holdFor{0};
    };
    std::map<std::string, Hold> holds; // path -> requests still to hold
    // path -> the build that replaces the package once its next request is answered
    std::map<std::string, Package> nextBuilds;

    void handle(const httplib::Request& req, httplib::Response& res);
    void record(const httplib::Request& req, const std::string& path);
    std::optional<Route> findRoute(const std::string& path);
    void answerPackage(const httplib::Request& req, httplib::Response& res, const Package& package);
    void sleepUntil(std::chrono::steady_clock::time_point deadline) const;
    bool silence(const httplib::Request& req, const std::string& path,
                 const PackageOptions& options);
    void holdIfAsked(const std::string& path);
};

void TestServer::Impl::holdIfAsked(const std::string& path) {
    std::chrono::milliseconds holdFor{0};
    {
        std::lock_guard lock(mutex);
        auto found = holds.find(path);
        if (found == holds.end() || found->second.count == 0)
            return;
        --found->second.count;
        holdFor = found->second.holdFor;
    }
    sleepUntil(std::chrono::steady_clock::now() + holdFor);
}

// Whether this answer is one of the silent ones: counts it, then holds the head.
bool TestServer::Impl::silence(const httplib::Request& req, const std::string& path,
                               const PackageOptions& options) {
    const std::string range = req.get_header_value("Range");
    if (options.silentHeads == 0 || !range.starts_with("bytes=") || !range.ends_with("-"))
        return false;
    {
        std::lock_guard lock(mutex);
        if (silenced[path] >= options.silentHeads)
            return false;
        ++silenced[path];
    }
    sleepUntil(std::chrono::steady_clock::now() + options.holdFor);
    return true;
}

void TestServer::Impl::record(const httplib::Request& req, const std::string& path) {
    RecordedRequest entry;
    entry.method = req.method;
    entry.target = req.target;
    entry.path = path;
    entry.peerPort = req.remote_port;
    for (const auto& [name, value] : req.headers) {
        // httplib files the peer's address among the headers; the client never sent those.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
            name == "LOCAL_PORT")
            continue;
        auto& slot = entry.headers[lowerCase(name)];
        slot = slot.empty() ? value : slot + ", " + value;
    }
    std::lock_guard lock(mutex);
    recorded.push_back(std::move(entry));
}

std::optional<Route> TestServer::Impl::findRoute(const std::string& path) {
    std::lock_guard lock(mutex);
    if (const auto found = routes.find(path); found != routes.end()) {
        Route route = found->second;
        if (auto next = nextBuilds.extract(path))
            found->second = std::move(next.mapped());
        return route;
    }
    for (const auto& [prefix, target] : chains) {
        if (!path.starts_with(prefix))
            continue;
        const auto hops = parseNumber(std::string_view(path).substr(prefix.size()));
        if (!hops)
            continue;
        return Redirect{*hops == 0 ? target : prefix + std::to_string(*hops - 1)};
    }
    return std::nullopt;
}

void TestServer::Impl::handle(const httplib::Request& req, httplib::Response& res) {
    // httplib applies Range itself after the handler whenever it parsed one; the package
    // answers below do their own range handling, so its parsed ranges are dropped. The
    // Request is a non-const local of httplib's connection loop, so this write is sound.
    const_cast<httplib::Request&>(req).ranges.clear();

    const std::string path = routedPath(req.path);
    record(req, path);
    holdIfAsked(path);

    const auto route = findRoute(path);
    if (!route) {
        res.status = 404;
        res.set_content("not found: " + path + "\n", "text/plain");
        return;
    }
    if (const auto* page = std::get_if<Page>(&*route)) {
        res.status = page->status;
        res.set_content(page->body, page->contentType.c_str());
    } else if (const auto* redirect = std::get_if<Redirect>(&*route)) {
        res.set_redirect(redirect->target, 302);
    } else {
        const Package& package = std::get<Package>(*route);
        silence(req, path, package.options);
        answerPackage(req, res, package);
    }
}

// Small steps, so that a held connection lets go soon after the server starts stopping.
void TestServer::Impl::sleepUntil(std::chrono::steady_clock::time_point deadline) const {
    for (auto now = std::chrono::steady_clock::now(); now < deadline && !stopping.load();
         now = std::chrono::steady_clock::now())
        std::this_thread::sleep_until(std::min(deadline, now + std::chrono::milliseconds(10)));
}

void TestServer::Impl::answerPackage(const httplib::Request& req, httplib::Response& res,
                                     const Package& package) {
    const PackageOptions& options = package.options;
    const std::size_t size = package.bytes->size();

    if (options.forceStatus) {
        res.status = *options.forceStatus;
        res.set_content("forced status " + std::to_string(*options.forceStatus) + "\n",
                        "text/plain");
        return;
    }

    std::size_t offset = 0;
    std::size_t length = size;
    res.status = 200;
    // A server that ignores Range usually does not advertise anything either.
    if (options.honourRange)
        res.set_header("Accept-Ranges", "bytes");
    if (options.etag)
        res.set_header("ETag", *options.etag);
    if (options.lastModified)
        res.set_header("Last-Modified", *options.lastModified);
    // A range under an If-Range that names another version is answered with the whole.
    const std::string ifRange = req.get_header_value("If-Range");
    const bool sameVersion = ifRange.empty() || ifRange == options.etag.value_or("") ||
                             ifRange == options.lastModified.value_or("");
    if (options.honourRange && req.has_header("Range") && sameVersion) {
        ByteRange range;
        switch (parseRange(req.get_header_value("Range"), size, range)) {
        case RangeKind::None:
            break;
        case RangeKind::Unsatisfiable:
            res.status = 416;
            res.set_header("Content-Range", "bytes */" + std::to_string(size));
            res.set_content("range not satisfiable\n", "text/plain");
            return;
        case RangeKind::Satisfiable:
            if (options.rangeCovers)
                range.last = std::min(
                    range.last,
                    range.first +
                        static_cast<std::size_t>(std::max<std::int64_t>(*options.rangeCovers, 1)) -
                        1);
            offset = range.first;
            length = range.last - range.first + 1;
            res.status = 206;
            res.set_header("Content-Range",
                           options.contentRangeOverride.value_or(
                               "bytes " + std::to_string(range.first) + "-" +
                               std::to_string(range.last) + "/" + std::to_string(size)));
            break;
        }
    }

    // What this response carries: the slice, or the slice compressed. The pointer keeps the
    // bytes alive for the provider, which runs after this handler returns.
    std::shared_ptr<const std::string> body;
    std::size_t bodyOffset = offset;
    if (options.gzip) {
        body = std::make_shared<const std::string>(
            gzipped(std::string_view(*package.bytes).substr(offset, length)));
        bodyOffset = 0;
        length = body->size();
        res.set_header("Content-Encoding", "gzip");
    } else {
        body = package.bytes;
    }

    // Where sending stops early, and whether the connection is then held or dropped.
    const auto limit = [](std::int64_t bytes) {
        return static_cast<std::size_t>(std::max<std::int64_t>(bytes, 0));
    };
    std::size_t cut = length;
    bool holdAtCut = false;
    if (options.dropAfter && limit(*options.dropAfter) < cut)
        cut = limit(*options.dropAfter);
    if (options.stallAfter && limit(*options.stallAfter) < cut) {
        cut = limit(*options.stallAfter);
        holdAtCut = true;
    }
    if (const std::string range = req.get_header_value("Range");
        options.stalledParts > 0 && res.status == 206 && !range.ends_with("-") &&
        range != "bytes=0-0") {
        std::lock_guard lock(mutex);
        if (stalled[routedPath(req.path)]++ < options.stalledParts) {
            cut = 0;
            holdAtCut = true;
        }
    }
    const auto pace = options.bytesPerSecond;
    const auto started = std::chrono::steady_clock::now();
    const auto holdFor = options.holdFor;

    // httplib takes a provider of length zero for one of unknown length, so an empty body
    // goes out as plain content.
    if (length == 0 && !options.chunked) {
        res.set_content(std::string(), "application/octet-stream");
        return;
    }

    // Sends the piece at sent; false ends the response, and httplib then closes the
    // connection without finishing the body, which is the abrupt drop a client should see.
    const bool resumeAfterHold = options.resumeAfterHold;
    auto sendFrom = [this, body, bodyOffset, length, cut, holdAtCut, holdFor, resumeAfterHold, pace,
                     started](std::size_t sent, httplib::DataSink& sink) {
        if (pace && *pace > 0)
            sleepUntil(started + std::chrono::microseconds(static_cast<std::int64_t>(
                                     double(sent) * 1e6 / double(*pace))));
        const bool resumes = holdAtCut && resumeAfterHold;
        if (sent == cut && holdAtCut)
            sleepUntil(std::chrono::steady_clock::now() + holdFor);
        const std::size_t end = resumes ? length : cut;
        if (sent >= end)
            return false;
        const std::size_t piece = std::min(kPieceSize, (sent < cut ? cut : end) - sent);
        return sink.write(body->data() + bodyOffset + sent, piece);
    };

    if (options.withoutLength) {
        res.set_content_provider("application/octet-stream",
                                 [sendFrom](std::size_t sent, httplib::DataSink& sink) {
                                     if (!sendFrom(sent, sink))
                                         sink.done();
                                     return true;
                                 });
    } else if (options.chunked) {
        res.set_chunked_content_provider(
            "application/octet-stream",
            [sendFrom, length](std::size_t sent, httplib::DataSink& sink) {
                if (sent >= length) {
                    sink.done();
                    return true;
                }
                return sendFrom(sent, sink);
            });
    } else {
        res.set_content_provider(
            length, "application/octet-stream",
            [sendFrom](std::size_t sent, std::size_t, httplib::DataSink& sink) {
                return sendFrom(sent, sink);
            });
    }
}

TestServer::TestServer() : impl_(std::make_unique<Impl>()) {
    auto& server = impl_->server;
    // Enough workers for a few stalled downloads alongside the requests a test still makes.
    server.new_task_queue = [] { return new httplib::ThreadPool(16); };
    // Short idle and read limits: stopping waits for every open connection's worker, and
    // a client that keeps a connection alive must not hold the destructor for long. (No
    // idle wait at all would be wrong: the server then drops new connections whose request
    // has not arrived yet.)
    server.set_keep_alive_timeout(1);
    server.set_keep_alive_max_count(100);
    server.set_read_timeout(2, 0);
    server.set_write_timeout(5, 0);

    auto handler = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) {
        impl->handle(req, res);
    };
    // One catch-all route: absolute-form targets arrive as "http://host/path" in req.path,
    // which no path pattern would match, so dispatch happens in handle().
    server.Get(".*", handler);
    server.Post(".*", handler);

    impl_->port = server.bind_to_any_port("127.0.0.1");
    if (impl_->port <= 0)
        throw std::runtime_error("test server could not bind 127.0.0.1");
    impl_->thread = std::thread([&server] { server.listen_after_bind(); });

    // stop() only works on a running server, so the constructor waits until it runs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server.is_running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            server.stop();
            impl_->thread.join();
            throw std::runtime_error("test server did not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TestServer::~TestServer() {
    impl_->stopping = true;
    impl_->server.stop();
    if (impl_->thread.joinable())
        impl_->thread.join();
}

int TestServer::port() const {
    return impl_->port;
}

std::string TestServer::url(const std::string& path) const {
    return proxyUrl() + path;
}

std::string TestServer::proxyUrl() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port);
}

void TestServer::servePage(const std::string& path, std::string body, std::string contentType,
                           int status) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes.insert_or_assign(path, Page{std::move(body), std::move(contentType), status});
}

void TestServer::servePackage(const std::string& path, std::string bytes, PackageOptions options) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes.insert_or_assign(
        path, Package{std::make_shared<const std::string>(std::move(bytes)), std::move(options)});
}

void TestServer::replaceAfterNextAnswer(const std::string& path, std::string bytes,
                                        PackageOptions options) {
    std::lock_guard lock(impl_->mutex);
    impl_->nextBuilds.insert_or_assign(
        path, Package{std::make_shared<const std::string>(std::move(bytes)), std::move(options)});
}

void TestServer::setPackageOptions(const std::string& path, PackageOptions options) {
    std::lock_guard lock(impl_->mutex);
    const auto found = impl_->routes.find(path);
    if (found == impl_->routes.end() || !std::holds_alternative<Package>(found->second))
        throw std::logic_error("no package is served at " + path);
    std::get<Package>(found->second).options = std::move(options);
}

void TestServer::holdAnswers(const std::string& path, int count,
                             std::chrono::milliseconds holdFor) {
    std::lock_guard lock(impl_->mutex);
    impl_->holds.insert_or_assign(path, Impl::Hold{count, holdFor});
}

void TestServer::redirect(const std::string& path, const std::string& target) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes.insert_or_assign(path, Redirect{target});
}

void TestServer::redirectChain(const std::string& pathPrefix, const std::string& target) {
    std::lock_guard lock(impl_->mutex);
    impl_->chains.insert_or_assign(pathPrefix, target);
}

std::vector<RecordedRequest> TestServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->recorded;
}

void TestServer::clearRequests() {
    std::lock_guard lock(impl_->mutex);
    impl_->recorded.clear();
}

} // namespace korvane::test
