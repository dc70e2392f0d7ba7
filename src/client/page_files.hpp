// The client's page — index.html and its assets folder (script modules, style sheet, images) — built into
// the program at build time from src/client/frontend, so the page transport serves exactly the files
// that were tested, without reading anything from disk.
#pragma once

#include <span>
#include <string_view>

namespace vorn::client {

struct PageFile {
    std::string_view path;  // relative to the page folder, '/'-separated: "index.html", "assets/main.js"
    std::string_view contentType;  // the Content-Type to serve it with, e.g. "text/javascript; charset=utf-8"
    std::string_view bytes;
};

// Every page file, sorted by path.
[[nodiscard]] std::span<const PageFile> PageFiles();

// The file with exactly this path (no leading '/'), or nullptr.
[[nodiscard]] const PageFile* FindPageFile(std::string_view path);

}  // namespace vorn::client
