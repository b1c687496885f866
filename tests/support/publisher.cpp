/*
 * Plays the publisher's site on a test server, with packages at their own paths and a download
 * page that links to them. The links in hrefs_ are kept apart from the packages served, so a
 * package can be served without being listed, or listed without being served. The page is rendered
 * text, not a live view, so each change to hrefs_ is followed by servePage.
 */
#include "support/publisher.hpp"

#include "support/files.hpp"

#include <korvane/settings.hpp>

namespace korvane::test {
namespace {

// The path of an address; a proxy is asked for the whole address, but the test server
// routes by path.
std::string pathOf(const std::string& url) {
    return url.substr(url.find('/', url.find("://") + 3));
}

} // namespace

Publisher::Publisher() {
    servePage();
    // A blank ad, should the window's frame come through the proxy at all.
    server_.servePage(pathOf(settings::adsPageUrl), "<html><body></body></html>");
}

std::string Publisher::packageUrl(const std::string& name) {
    return std::string(settings::packageLinkPrefix) + "/" + name;
}

void Publisher::publish(const std::string& name, std::string bytes, PackageOptions options) {
    // The package is served before the page lists it, so a client that follows the new link finds
    // it there. Publishing a name again adds a second link.
    server_.servePackage(pathOf(packageUrl(name)), std::move(bytes), std::move(options));
    hrefs_.push_back(packageUrl(name));
    servePage();
}

void Publisher::setPackageOptions(const std::string& name, PackageOptions options) {
    server_.setPackageOptions(pathOf(packageUrl(name)), std::move(options));
}

// Changes the links alone; packages dropped from the page are not withdrawn from the server.
void Publisher::listOnly(const std::vector<std::string>& names) {
    hrefs_.clear();
    for (const std::string& name : names)
        hrefs_.push_back(packageUrl(name));
    servePage();
}

void Publisher::listHrefs(const std::vector<std::string>& hrefs) {
    hrefs_ = hrefs;
    servePage();
}

void Publisher::holdPage(int count, std::chrono::milliseconds holdFor) {
    server_.holdAnswers(pathOf(settings::downloadPageUrl), count, holdFor);
}

void Publisher::holdPackage(const std::string& name, int count, std::chrono::milliseconds holdFor) {
    server_.holdAnswers(pathOf(packageUrl(name)), count, holdFor);
}

std::vector<std::string> Publisher::ranges() const {
    // Requests without a range header add nothing, and length probes are left out, so the result
    // holds the remaining ranges in the order the server lists them.
    std::vector<std::string> result;
    for (const auto& request : server_.requests())
        if (request.headers.count("range") && request.headers.at("range") != kLengthProbeRange)
            result.push_back(request.headers.at("range"));
    return result;
}

void Publisher::servePage() {
    std::string page = "<html><body><p>下载</p>";
    for (const std::string& href : hrefs_)
        page += "<a href=\"" + href + "\">免安装版</a>";
    server_.servePage(pathOf(settings::downloadPageUrl), page + "</body></html>");
}

std::string gamePackage(const std::filesystem::path& exe, const std::vector<RarEntry>& more,
                        RarFormat format) {
    // The program is the first entry and more follows in its given order. An unreadable exe
    // becomes an empty entry, since readFile reports no error.
    std::vector<RarEntry> entries{{.path = "korvane.exe", .data = readFile(exe)}};
    entries.insert(entries.end(), more.begin(), more.end());
    return writeRar(format, entries);
}

} // namespace korvane::test
