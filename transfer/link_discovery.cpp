#include "transfer/link_discovery.hpp"

#include "platform/log.hpp"
#include "transfer/html_links.hpp"
#include "transfer/http_client.hpp"
#include "transfer/link_form.hpp"
#include "transfer/pack_name.hpp"

#include <korvane/settings.hpp>

#include <cerrno>

namespace korvane {
namespace {

// The text the page gives the link to the package that needs no installer.
constexpr std::string_view packageLinkText = "免安装版";

} // namespace

LinkLookup getDownUrl(const LinkCallback& eurl, const StopQuery& stopped) {
    return getDownUrlFrom(settings::downloadPageUrl, settings::packageLinkPrefix, eurl, stopped);
}

LinkLookup getDownUrlFrom(std::string_view pageUrl, std::string_view linkPrefix,
                          const LinkCallback& eurl, const StopQuery& stopped) {
    ErrorOr<std::string> page = http::getBody(pageUrl, kMaxPageBytes, stopped);
    if (!page && page.error().hasCode(ECANCELED))
        return LinkLookup::stopped;
    if (!page) {
        logLine(page.error().message);
        return LinkLookup::done;
    }
    for (const std::string& href : findPackageLinks(*page, linkPrefix, packageLinkText)) {
        // Requested, named and saved as a browser would take it: a blank or Chinese text in
        // a hand-written link is no reason to miss the package.
        const std::string link = browserFormOf(href);
        // An empty name has been logged already, once for this link.
        if (getUrlPackName(link).empty())
            continue;
        if (ErrorOr<void> requestable = http::checkRequestable(link); !requestable) {
            logLine("skipped the package link " + link + ": " + requestable.error().message);
            continue;
        }
        eurl(link);
    }
    return LinkLookup::done;
}

} // namespace korvane
