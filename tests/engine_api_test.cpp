// The engine module's C table (ui/engine_api.h) called with what a careless or hostile
// caller might pass: NULL handles, callbacks and names, text lengths without text, unknown
// update kinds. Each call gets a defined answer, refused calls leave no trace in the
// module's record, and nothing the engine throws comes out. The headless module is opened
// in this process, as the launcher opens a module.
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

#include "ui/engine_api.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

constexpr std::string_view page = R"(<!DOCTYPE html>
<html><body>
<input id="folder" value="C:/pack_2">
<div id="bar" style="width: 0%">bar</div>
</body></html>)";

void noClick(void*) {}
void noFunction(void*, const kv_value*, size_t, kv_value*) {}
void noTask(void*) {}
void keepText(void* context, const char* text, size_t length) {
    static_cast<std::string*>(context)->assign(text, length);
}

class EngineApiTest : public ::testing::Test {
  protected:
    // The module makes its engine, and opens its record, at the first call through the
    // table; the record then serves every test of this process.
    static void SetUpTestSuite() {
        if (api_ != nullptr)
            return;
        // Kept until the process ends, as the module's record stays open as long.
        static test::TempDir folder;
        record_ = folder.path() / "record.txt";
        ::setenv("KORVANE_ENGINE_RECORD", record_.c_str(), 1);
        for (const char* name : {"KORVANE_ENGINE_DUMP", "KORVANE_HEADLESS_SCRIPT",
                                 "KORVANE_HEADLESS_CREATE_ERROR", "KORVANE_HEADLESS_WAITFOR_MS"})
            ::unsetenv(name);
        fs::path module = fs::path(test::testBinaryDirectory()).parent_path() / "headless" /
                          KORVANE_ENGINE_MODULE;
        // Never closed: the engine lives until the process ends.
        void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << ::dlerror();
        auto entry = reinterpret_cast<KorvaneEngineApiEntry>(::dlsym(handle, KORVANE_ENGINE_ENTRY));
        ASSERT_NE(entry, nullptr);
        api_ = entry();
        ASSERT_NE(api_, nullptr);
        ASSERT_EQ(api_->version, KORVANE_ENGINE_API_VERSION);
    }

    // Each test has a window and page of its own; windows live until the process ends.
    void SetUp() override {
        ASSERT_NE(api_, nullptr);
        int error = 0;
        window_ = api_->create_window(KV_WINDOW_MAIN, 0, 0, 100, 100, &error);
        ASSERT_NE(window_, nullptr) << error;
        ASSERT_EQ(api_->load_html(window_, page.data(), page.size(), nullptr), KV_OK);
        root_ = api_->root(window_);
        ASSERT_NE(root_, nullptr);
        ASSERT_EQ(api_->select_by_id(root_, "folder", &folder_), 1u);
        ASSERT_EQ(api_->select_by_id(root_, "bar", &bar_), 1u);
        recordMark_ = recordLines().size();
    }

    static Lines recordLines() {
        std::ifstream file(record_, std::ios::binary);
        Lines lines;
        for (std::string line; std::getline(file, line);)
            lines.push_back(line);
        return lines;
    }

    // What the module recorded since the test's page was set up.
    static Lines recordedSince(std::size_t mark) {
        Lines lines = recordLines();
        return Lines(lines.begin() + static_cast<std::ptrdiff_t>(std::min(mark, lines.size())),
                     lines.end());
    }
    Lines recordedInTest() const { return recordedSince(recordMark_); }

    std::string valueOf(kv_element* element) const {
        std::string text;
        EXPECT_EQ(api_->get_value_text(element, &keepText, &text), KV_OK);
        return text;
    }

    static inline const KorvaneEngineApi* api_ = nullptr;
    static inline fs::path record_;
    kv_window* window_ = nullptr;
    kv_element* root_ = nullptr;
    kv_element* folder_ = nullptr;
    kv_element* bar_ = nullptr;
    std::size_t recordMark_ = 0;
};

struct RefusedCall {
    const char* what;
    std::function<kv_result()> call;
    kv_result expected;
};

TEST_F(EngineApiTest, RefusedCallsSayWhyAndChangeNothing) {
    const KorvaneEngineApi& api = *api_;
    kv_element* e = folder_;
    kv_window* w = window_;
    const RefusedCall cases[] = {
        {"load_html without window", [&] { return api.load_html(nullptr, "<p>", 3, ""); },
         KV_NULL_ARGUMENT},
        {"load_html length without text", [&] { return api.load_html(w, nullptr, 3, ""); },
         KV_BAD_ARGUMENT},
        {"get_value_text without element",
         [&] { return api.get_value_text(nullptr, &keepText, nullptr); }, KV_NULL_ARGUMENT},
        {"get_value_text without sink", [&] { return api.get_value_text(e, nullptr, nullptr); },
         KV_NULL_ARGUMENT},
        {"set_value_text without element", [&] { return api.set_value_text(nullptr, "x", 1); },
         KV_NULL_ARGUMENT},
        {"set_value_text length without text", [&] { return api.set_value_text(e, nullptr, 4); },
         KV_BAD_ARGUMENT},
        {"set_style without element", [&] { return api.set_style(nullptr, "width", "1%"); },
         KV_NULL_ARGUMENT},
        {"set_style without name", [&] { return api.set_style(e, nullptr, "1%"); },
         KV_NULL_ARGUMENT},
        {"set_style with an empty name", [&] { return api.set_style(e, "", "1%"); },
         KV_BAD_ARGUMENT},
        {"set_html without element", [&] { return api.set_html(nullptr, "<b>", 3); },
         KV_NULL_ARGUMENT},
        {"set_html length without text", [&] { return api.set_html(e, nullptr, 3); },
         KV_BAD_ARGUMENT},
        {"set_attribute without element",
         [&] { return api.set_attribute(nullptr, "disabled", "disabled"); }, KV_NULL_ARGUMENT},
        {"set_attribute without name", [&] { return api.set_attribute(e, nullptr, "x"); },
         KV_NULL_ARGUMENT},
        {"set_attribute with an empty name", [&] { return api.set_attribute(e, "", "x"); },
         KV_BAD_ARGUMENT},
        {"on_click without element", [&] { return api.on_click(nullptr, &noClick, nullptr); },
         KV_NULL_ARGUMENT},
        {"on_click without function", [&] { return api.on_click(e, nullptr, nullptr); },
         KV_NULL_ARGUMENT},
        {"define_function without window",
         [&] { return api.define_function(nullptr, "f", &noFunction, nullptr); }, KV_NULL_ARGUMENT},
        {"define_function without name",
         [&] { return api.define_function(w, nullptr, &noFunction, nullptr); }, KV_NULL_ARGUMENT},
        {"define_function with an empty name",
         [&] { return api.define_function(w, "", &noFunction, nullptr); }, KV_BAD_ARGUMENT},
        {"define_function without function",
         [&] { return api.define_function(w, "f", nullptr, nullptr); }, KV_NULL_ARGUMENT},
        {"show without window", [&] { return api.show(nullptr); }, KV_NULL_ARGUMENT},
        {"run without window", [&] { return api.run(nullptr); }, KV_NULL_ARGUMENT},
        {"post_update without element",
         [&] { return api.post_update(nullptr, KV_SET_VALUE, nullptr, "x", 1); }, KV_NULL_ARGUMENT},
        {"post_update length without text",
         [&] { return api.post_update(e, KV_SET_VALUE, nullptr, nullptr, 1); }, KV_BAD_ARGUMENT},
        {"post_update of kind 0", [&] { return api.post_update(e, 0, "width", "1%", 2); },
         KV_BAD_ARGUMENT},
        {"post_update of kind 5", [&] { return api.post_update(e, 5, "width", "1%", 2); },
         KV_BAD_ARGUMENT},
        {"post_update of kind -1", [&] { return api.post_update(e, -1, "width", "1%", 2); },
         KV_BAD_ARGUMENT},
        {"post_update of a style without name",
         [&] { return api.post_update(e, KV_SET_STYLE, nullptr, "1%", 2); }, KV_NULL_ARGUMENT},
        {"post_update of an attribute with an empty name",
         [&] { return api.post_update(e, KV_SET_ATTRIBUTE, "", "x", 1); }, KV_BAD_ARGUMENT},
        {"post_task without function", [&] { return api.post_task(nullptr, nullptr); },
         KV_NULL_ARGUMENT},
    };
    for (const RefusedCall& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.expected);
    }

    // Entries that answer with a handle or a count answer with none.
    kv_element* untouched = reinterpret_cast<kv_element*>(this);
    kv_element* first = untouched;
    EXPECT_EQ(api.root(nullptr), nullptr);
    EXPECT_EQ(api.select_by_id(nullptr, "folder", &first), 0u);
    EXPECT_EQ(api.select_by_id(root_, nullptr, &first), 0u);
    EXPECT_EQ(first, untouched);
    // Without first, a lookup only counts.
    EXPECT_EQ(api.select_by_id(root_, "folder", nullptr), 1u);

    EXPECT_EQ(valueOf(folder_), "C:/pack_2");
    // The lookup that only counted, and the read just above; no refused call left a line.
    EXPECT_EQ(recordedInTest(), (Lines{"select id=\"folder\" matches=1",
                                       "get_value id=\"folder\" text=\"C:/pack_2\""}));

    // A refused post never reached the queue: the loop applies nothing of it.
    EXPECT_EQ(api.run(window_), KV_OK);
    Lines afterRun = recordedInTest();
    ASSERT_GE(afterRun.size(), 2u);
    EXPECT_EQ(Lines(afterRun.begin() + 2, afterRun.end()), (Lines{"run", "close"}));
}

TEST_F(EngineApiTest, NullTextWithoutLengthIsEmptyAndAnUnusedNameIsIgnored) {
    EXPECT_EQ(api_->set_value_text(folder_, nullptr, 0), KV_OK);
    EXPECT_EQ(valueOf(folder_), "");
    EXPECT_EQ(api_->set_style(bar_, "width", nullptr), KV_OK);
    EXPECT_EQ(api_->set_html(bar_, nullptr, 0), KV_OK);
    EXPECT_EQ(valueOf(bar_), "");
    EXPECT_EQ(api_->set_attribute(bar_, "title", nullptr), KV_OK);
    // Value and markup updates have no name; one passed anyway changes nothing.
    EXPECT_EQ(api_->post_update(folder_, KV_SET_VALUE, "ignored", "D:/games", 8), KV_OK);
    EXPECT_EQ(api_->post_update(bar_, KV_SET_HTML, "ignored", nullptr, 0), KV_OK);
    EXPECT_EQ(api_->run(window_), KV_OK);
    EXPECT_EQ(valueOf(folder_), "D:/games");

    EXPECT_EQ(recordedInTest(), (Lines{
                                    "set_value id=\"folder\" text=\"\"",
                                    "get_value id=\"folder\" text=\"\"",
                                    "set_style id=\"bar\" name=\"width\" value=\"\"",
                                    "set_html id=\"bar\" markup=\"\"",
                                    "get_value id=\"bar\" text=\"\"",
                                    "set_attribute id=\"bar\" name=\"title\" value=\"\"",
                                    "run",
                                    "set_value id=\"folder\" text=\"D:/games\" posted",
                                    "set_html id=\"bar\" markup=\"\" posted",
                                    "close",
                                    "get_value id=\"folder\" text=\"D:/games\"",
                                }));
}

TEST_F(EngineApiTest, AnEmptyPageLoadsAndHasNoElements) {
    EXPECT_EQ(api_->load_html(window_, nullptr, 0, nullptr), KV_OK);
    kv_element* root = api_->root(window_);
    ASSERT_NE(root, nullptr); // HTML parsing makes html, head and body of nothing
    EXPECT_EQ(api_->select_by_id(root, "folder", nullptr), 0u);
    // Elements of the page before stay good handles, detached from the new one.
    EXPECT_EQ(api_->set_value_text(folder_, "x", 1), KV_OK);
    EXPECT_EQ(valueOf(folder_), "x");
}

TEST_F(EngineApiTest, AFailureInsideTheEngineComesOutAsAnAnswer) {
    // A length no string can hold makes the engine's copy of the text throw; the table
    // turns that into an answer. The text itself is never read.
    EXPECT_EQ(api_->post_update(folder_, KV_SET_VALUE, nullptr, "x", SIZE_MAX / 2),
              KV_ENGINE_ERROR);
    EXPECT_EQ(api_->post_task(&noTask, nullptr), KV_OK);
    EXPECT_EQ(api_->run(window_), KV_OK);
    EXPECT_EQ(valueOf(folder_), "C:/pack_2");
}

TEST_F(EngineApiTest, AWindowTheModuleCannotMakeAnswersWithItsCodeOrNothing) {
    test::ScopedEnv failing("KORVANE_HEADLESS_CREATE_ERROR", "1400");
    int error = 0;
    EXPECT_EQ(api_->create_window(KV_WINDOW_MAIN, 0, 0, 100, 100, &error), nullptr);
    EXPECT_EQ(error, 1400);
    // Without a place for the code the answer is still NULL.
    EXPECT_EQ(api_->create_window(KV_WINDOW_MAIN, 0, 0, 100, 100, nullptr), nullptr);
}

} // namespace
} // namespace korvane
