/*
 * Compares the in-memory table of page files with the source folder, and checks the lookup by
 * path. The folder is read into a map keyed by relative path, then each table entry is matched
 * against it for bytes and content type.
 */
#include "client/page_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "base/files.hpp"
#include "tests/support/paths.hpp"

namespace vorn::client {
namespace {

// The transparent comparison lets find take a string_view. A page file with another ending fails
// the test until its type is added here.
const std::map<std::string, std::string, std::less<>> kTypes = {
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".svg", "image/svg+xml"},
};

// Every file of the page folder is in the table with its bytes and its content type, and nothing else is.
TEST(PageFiles, TableHoldsEveryFileOfTheFolderWithItsContentType) {
    const fs::path root = PathFromUTF8(vorn::test::kPageSource);
    std::map<std::string, std::string, std::less<>> onDisk;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        auto bytes = ReadFile(entry.path());
        ASSERT_TRUE(bytes) << bytes.error().Text();
        std::string relative;
        for (const fs::path& part : entry.path().lexically_relative(root)) {
            // Joined with "/" on every platform, so Windows separators do not reach the keys:
            // "assets" and "app.js" give "assets/app.js".
            relative += (relative.empty() ? "" : "/") + PathToUTF8(part);
        }
        onDisk[relative] = *bytes;
    }
    // Guards against a wrong or empty folder, where two empty sides would agree.
    ASSERT_TRUE(onDisk.contains("index.html"));
    ASSERT_TRUE(onDisk.contains("assets/app.js"));

    const auto files = PageFiles();
    ASSERT_EQ(files.size(), onDisk.size());
    EXPECT_TRUE(std::ranges::is_sorted(files, {}, &PageFile::path));
    for (const PageFile& file : files) {
        SCOPED_TRACE(std::string(file.path));
        const auto disk = onDisk.find(file.path);
        ASSERT_NE(disk, onDisk.end());
        EXPECT_TRUE(file.bytes == disk->second) << "bytes differ from the source folder";
        // The last dot counts: "a.min.js" is looked up as ".js".
        const auto dot = file.path.rfind('.');
        ASSERT_NE(dot, std::string_view::npos);
        const auto type = kTypes.find(file.path.substr(dot));
        ASSERT_NE(type, kTypes.end()) << "unexpected kind of file";
        EXPECT_EQ(file.contentType, type->second);
    }
}

TEST(PageFiles, FindTakesExactPathsOnly) {
    const PageFile* index = FindPageFile("index.html");
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->contentType, "text/html; charset=utf-8");
    EXPECT_TRUE(index->bytes.starts_with("<!doctype html>"));
    ASSERT_NE(FindPageFile("assets/style.css"), nullptr);
    EXPECT_EQ(FindPageFile("assets/style.css")->contentType, "text/css; charset=utf-8");
    // No leading slash, folder, other letter case or empty path is accepted, and ".." is not
    // resolved.
    for (const char* missing :
         {"/index.html", "assets", "assets/", "Index.html", "", "assets/../index.html"}) {
        EXPECT_EQ(FindPageFile(missing), nullptr) << missing;
    }
}

}  // namespace
}  // namespace vorn::client
