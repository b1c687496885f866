#include "transfer/link_discovery.hpp"

#include "platform/log.hpp"
#include "transfer/html_links.hpp"
#include "transfer/http_client.hpp"
#include "transfer/pack_name.hpp"

#include <korvane/settings.hpp>

namespace korvane {
namespace {

// The text the page gives the link to the package that needs no installer.
constexpr std::string_view packageLinkText = "免安装版";

} // namespace

void getDownUrl(const LinkCallback& eurl) {
    getDownUrlFrom(settings::downloadPageUrl, settings::packageLinkPrefix, eurl);
}

void getDownUrlFrom(std::string_view pageUrl, std::string_view linkPrefix,
                    const LinkCallback& eurl) {
    ErrorOr<std::string> page = http::getBody(pageUrl, kMaxPageBytes);
    if (!page) {
        logLine(page.error().message);
        return;
    }
    for (const std::string& href : findPackageLinks(*page, linkPrefix, packageLinkText)) {
        // An empty name has been logged already, once for this link.
        if (getUrlPackName(href).empty())
            continue;
        eurl(href);
    }
}

} // namespace korvane
