#pragma once

#include "support/rar_writer.hpp"
#include "support/test_server.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace korvane::test {

// The publisher's side of an install, on a TestServer reached as the launcher's proxy
// (HTTP_PROXY=proxyUrl()): the download page at the launcher's fixed address, with one
// "免安装版" link per published package, the packages behind those links, shaped by the
// server's fault options, and a blank ads page.
class Publisher {
  public:
    Publisher();

    // The link a package named name has on the download page.
    static std::string packageUrl(const std::string& name);

    // Serves the package and lists its link on the page, after those published before.
    void publish(const std::string& name, std::string bytes, PackageOptions options = {});
    void setPackageOptions(const std::string& name, PackageOptions options);
    // The page lists exactly these packages' links, in this order.
    void listOnly(const std::vector<std::string>& names);
    // The next count requests for the download page, or for the package named name, get
    // no answer for holdFor: a publisher that has gone silent.
    void holdPage(int count, std::chrono::milliseconds holdFor);
    void holdPackage(const std::string& name, int count, std::chrono::milliseconds holdFor);
    // The page's links are exactly these hrefs (written into the page as they stand), in
    // this order: links as a publisher's page may have them by hand.
    void listHrefs(const std::vector<std::string>& hrefs);

    std::string proxyUrl() const { return server_.proxyUrl(); }
    std::vector<RecordedRequest> requests() const { return server_.requests(); }
    // The Range headers of the downloads, in order: the requests that sent one other than
    // the length probes' kLengthProbeRange.
    std::vector<std::string> ranges() const;
    static constexpr const char* kLengthProbeRange = "bytes=0-0";

  private:
    void servePage();

    TestServer server_;
    std::vector<std::string> hrefs_;
};

// A package as the publisher ships it: RAR 5 (or the format given) with the game program
// korvane.exe (the bytes of exe) at the top, then the entries given.
std::string gamePackage(const std::filesystem::path& exe, const std::vector<RarEntry>& more,
                        RarFormat format = RarFormat::rar5);

} // namespace korvane::test
