#pragma once

// Included for the run's clean environment: no proxy comes between a test and this server.
#include "support/environment.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// An HTTP server on 127.0.0.1 for the transfer tests, on cpp-httplib, in process.
// It binds a free port, serves from its own thread and stops in its destructor.
// Requests in absolute form ("GET http://host/path") are served by their path too, so
// the server also stands in for a proxy in front of the launcher's fixed addresses.
namespace korvane::test {

struct RecordedRequest {
    std::string method;
    std::string target; // the request target as sent (absolute form through a proxy)
    std::string path;   // the path the route matched
    std::map<std::string, std::string> headers; // names in lower case
    int peerPort = 0;                           // the client's end of the connection it came on
};

struct PackageOptions {
    bool honourRange = true; // false: always 200 with the whole body
    bool chunked = false;    // chunked transfer encoding, no Content-Length
    bool gzip = false;       // gzip the body and say so in Content-Encoding
    // Close the connection after this many body bytes of a response.
    std::optional<std::int64_t> dropAfter;
    // Stop sending after this many body bytes and hold the connection open (up to
    // holdFor, or until the server stops).
    std::optional<std::int64_t> stallAfter;
    std::chrono::milliseconds holdFor{std::chrono::seconds(20)};
    // After the hold, send the rest of the body instead of dropping the connection.
    bool resumeAfterHold = false;
    // Send this Content-Range on 206 answers instead of the true one.
    std::optional<std::string> contentRangeOverride;
    // Answer every request with this status and a short text body (404, 500, ...).
    std::optional<int> forceStatus;
    // Validators the answers carry. An If-Range that names neither gets the whole package,
    // as a file server answers it once the file has changed.
    std::optional<std::string> etag;
    std::optional<std::string> lastModified;
    // Say nothing at all, for holdFor, to this many downloads (open ranges, "bytes=N-")
    // before answering them: a server that never sends the status line. The length probes
    // ("bytes=0-0") are answered.
    int silentHeads = 0;
    // A 206 covers at most this many bytes, with an honest Content-Range that ends early.
    std::optional<std::int64_t> rangeCovers;
    // No Content-Length and no chunks: the body ends where the connection closes.
    bool withoutLength = false;
    // Each answer's body goes out at this pace, as over a link that one connection cannot
    // fill: several connections then fetch more than one.
    std::optional<std::int64_t> bytesPerSecond;
    // This many answers to closed ranges ("bytes=A-B", the length probes' "bytes=0-0"
    // aside) send their head and then nothing, for holdFor: a part that stalls.
    int stalledParts = 0;
};

class TestServer {
  public:
    TestServer();
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    int port() const;
    // "http://127.0.0.1:PORT" followed by path.
    std::string url(const std::string& path) const;
    // "http://127.0.0.1:PORT", for HTTP_PROXY.
    std::string proxyUrl() const;

    void servePage(const std::string& path, std::string body,
                   std::string contentType = "text/html; charset=utf-8", int status = 200);
    // A package with Range/206/416 handling as a file server does it, shaped by options.
    void servePackage(const std::string& path, std::string bytes, PackageOptions options = {});
    void setPackageOptions(const std::string& path, PackageOptions options);
    // The next request for path is answered with the package served now, every later one
    // with these bytes: a new build published while a download is under way.
    void replaceAfterNextAnswer(const std::string& path, std::string bytes,
                                PackageOptions options = {});
    // The next count requests for path, of any kind, get no answer at all for holdFor (or
    // until the server stops): a server that takes the request and stays silent.
    void holdAnswers(const std::string& path, int count, std::chrono::milliseconds holdFor);
    // path answers 302 to target.
    void redirect(const std::string& path, const std::string& target);
    // pathPrefix + "N" answers 302 to pathPrefix + "N-1" for N > 0, and pathPrefix + "0"
    // answers 302 to target.
    void redirectChain(const std::string& pathPrefix, const std::string& target);

    std::vector<RecordedRequest> requests() const;
    void clearRequests();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace korvane::test
