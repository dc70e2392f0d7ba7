// The inventory record as compact JSON with its collection time replaced by "T", so a whole record can be
// compared as text; the time itself is checked apart.
#pragma once

#include <cstddef>
#include <string>

#include "collector/inventory.hpp"

namespace vorn::collector {

inline std::string EncodeWithoutTime(const Inventory& inv) {
    auto text = EncodeInventory(inv, JsonLayout::Compact);
    if (!text) return "encode failed: " + text.error().Text();
    const std::string key = R"("collected_at":")";
    const std::size_t start = text->find(key);
    if (start == std::string::npos) return *text;
    const std::size_t end = text->find('"', start + key.size());
    return text->replace(start + key.size(), end - start - key.size(), "T");
}

}  // namespace vorn::collector
