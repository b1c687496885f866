#include "launcher/external_links.hpp"

#include "platform/log.hpp"
#include "platform/open_address.hpp"

#include <korvane/settings.hpp>

#include <cctype>

namespace korvane {
namespace {

bool isWebAddress(std::string_view address) {
    auto startsWithNoCase = [&](std::string_view prefix) {
        if (address.size() < prefix.size())
            return false;
        for (std::size_t i = 0; i < prefix.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(address[i])) != prefix[i])
                return false;
        return true;
    };
    return startsWithNoCase("http://") || startsWithNoCase("https://");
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
    if (auto gift = ui::findById(root, "gift"))
        ui::onClick(*gift, [] { openLink(settings::promotionUrl); });
}

void handlerOpenAds(ui::Window window) {
    ui::definePageFunction(window, "handleOpenAds",
                           [](std::span<const ui::Value> args) -> std::optional<ui::Value> {
                               if (!args.empty())
                                   openLink(args.front().text);
                               return std::nullopt;
                           });
}

} // namespace korvane
