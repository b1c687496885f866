/*
 * The gift button's click and the page script's call both end in openLink, which tests the scheme
 * before passing the address on and turns refusals and failures into log lines.
 */
#include "launcher/external_links.hpp"

#include "launcher/page/page_ids.hpp"
#include "platform/log.hpp"
#include "platform/open_address.hpp"
#include "platform/text.hpp"

#include <korvane/settings.hpp>

namespace korvane {
namespace {

bool isWebAddress(std::string_view address) {
    return startsWithNoCase(address, "http://") || startsWithNoCase(address, "https://");
}

} // namespace

void openLink(std::string_view address) {
    if (!isWebAddress(address)) {
        logLine("not opening \"" + std::string(address) +
                "\": only http and https addresses are opened");
        return;
    }
    if (auto opened = openAddress(address); !opened)
        logLine(opened.error().message);
}

void handlerOpenUrl(ui::Element root) {
    if (auto gift = ui::findById(root, page::kGiftButton))
        ui::onClick(*gift, [] { openLink(settings::promotionUrl); });
}

void handlerOpenAds(ui::Window window) {
    ui::definePageFunction(window, std::string(page::kOpenAdsFunction),
                           [](std::span<const ui::Value> args) -> std::optional<ui::Value> {
                               // A call without arguments does nothing, since front() needs a
                               // non-empty span.
                               if (!args.empty())
                                   openLink(args.front().text);
                               return std::nullopt;
                           });
}

} // namespace korvane
