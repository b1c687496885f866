#include "finish/entry_rules.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

// The rules on an entry's stored names, asked directly: which paths and link targets may be
// written below the destination, and when two spellings name the same entry. The
// extraction tests show the same rules through real archives.
namespace korvane::extract {
namespace {

// problem: part of the reason expected, or nullptr when none is.
void expectProblem(const std::optional<std::string>& found, const char* problem) {
    if (problem == nullptr) {
        EXPECT_FALSE(found) << *found;
        return;
    }
    ASSERT_TRUE(found);
    EXPECT_NE(found->find(problem), std::string::npos) << *found;
}

struct PathCase {
    const char* stored;
    const char* problem; // part of the reason, or nullptr when the path may be written
};

TEST(EntryRulesTest, PathsThatStayBelowTheDestinationAndThoseThatDoNot) {
    const PathCase cases[] = {
        {"korvane.exe", nullptr},
        {"data/maps/a.bin", nullptr},
        {"data\\maps\\a.bin", nullptr},
        {"./data//a.bin", nullptr},
        {"..data/a..b", nullptr}, // dots inside a name are no element ".."
        {"地图/说明.txt", nullptr},
        {"", "empty name"},
        {"/", "empty name"},
        {"\\\\", "empty name"},
        {"/etc/passwd", "absolute"},
        {"\\windows\\system32", "absolute"},
        {"C:/evil.txt", "absolute"},
        {"c:evil.txt", "absolute"},
        {"..", "\"..\""},
        {"../evil.txt", "\"..\""},
        {"data/../../evil.txt", "\"..\""},
        {"data/..", "\"..\""},
        {"..\\evil.txt", "\"..\""},
    };
    for (const auto& [stored, problem] : cases) {
        SCOPED_TRACE(stored);
        expectProblem(pathProblem(stored), problem);
    }
}

struct LinkCase {
    const char* link;
    const char* target;
    const char* problem; // part of the reason, or nullptr when the link may be made
};

TEST(EntryRulesTest, LinksMayClimbToTheDestinationAndThenOnlyDescend) {
    const LinkCase cases[] = {
        {"link.txt", "readme.txt", nullptr},
        {"link", ".", nullptr},
        {"sub/up.txt", "../readme.txt", nullptr},
        {"a/b/c", "../../x/y", nullptr},
        {"a/b/c", "./.././../x", nullptr},
        {"sub\\up.txt", "..\\readme.txt", nullptr},
        {"link", "", "empty"},
        {"link", "..", "leads out"},
        {"sub/up", "../..", "leads out"},
        {"a/b/c", "../../../x", "leads out"},
        {"link", "x/../..", "climbs back up"},
        {"link", "sub/up/..", "climbs back up"},
        {"link", "/etc/passwd", "absolute"},
        {"link", "C:/windows", "absolute"},
        {"link", "\\\\server\\share", "absolute"},
        {"", "x", "empty name"},
    };
    for (const auto& [link, target, problem] : cases) {
        SCOPED_TRACE(std::string(link) + " -> " + target);
        expectProblem(symlinkProblem(link, target), problem);
    }
}

TEST(EntryRulesTest, NamesMatchAcrossSeparatorsAndTrailingSeparators) {
    struct NameCase {
        const char* listed;
        const char* read;
        bool same;
    };
    const NameCase cases[] = {
        {"data/a.bin", "data/a.bin", true},
        {"data\\a.bin", "data/a.bin", true},
        {"data/", "data", true},
        {"data\\\\", "data/", true},
        {"地图/说明.txt", "地图/说明.txt", true},
        {"data/a.bin", "data/A.bin", false},
        {"data/a.bin", "data/a.bin2", false},
        {"data/a.bin", "data_a.bin", false},
        {"a", "", false},
    };
    for (const auto& [listed, read, same] : cases) {
        SCOPED_TRACE(std::string(listed) + " | " + read);
        EXPECT_EQ(sameEntryName(listed, read), same);
    }
}

} // namespace
} // namespace korvane::extract
