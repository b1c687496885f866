#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// Where the full client comes from: the publisher's download page carries the package
// links, so they are looked up there at run time rather than built into the program.
namespace korvane {

// Far above any real download page (a few KiB), and low enough that a server sending
// without end cannot take the machine's memory: the HTML parser needs many times the
// page's size.
inline constexpr std::size_t kMaxPageBytes = std::size_t{8} << 20;

using LinkCallback = std::function<void(const std::string& packageUrl)>;
// Asked while the page is fetched: yes ends the fetch (the player stopped the install).
using StopQuery = std::function<bool()>;

// Whether the page was looked through, or the fetch was stopped before it could be.
enum class LinkLookup { done, stopped };

// Reads the fixed download page and hands each usable package link to eurl, in page
// order, one after the other. See getDownUrlFrom.
LinkLookup getDownUrl(const LinkCallback& eurl, const StopQuery& stopped = {});

// Fetches pageUrl (redirects followed, the status not looked at), finds the anchors
// whose href contains linkPrefix and whose text is "免安装版", and calls eurl with each
// href, in the form a browser requests it (browserFormOf), that names a valid package
// file, waiting for each call to return before the next. A failed fetch is logged and
// calls nothing; a link without a valid package name is logged ("网址错误") and skipped,
// and so is one that no request can be made of, with a line that names it. A fetch that
// stopped() ended calls nothing and is not a failure: nothing is logged, and the answer
// says so.
LinkLookup getDownUrlFrom(std::string_view pageUrl, std::string_view linkPrefix,
                          const LinkCallback& eurl, const StopQuery& stopped = {});

} // namespace korvane
