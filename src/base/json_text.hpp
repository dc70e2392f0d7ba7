// A small streaming JSON writer for the records that travel to the server and into the agent's files.
// nlohmann's serializer (used everywhere else) writes a float as 100.0 or 1e-06 and has no way to emit a
// raw number token, while the server and the desktop client expect Go's encoding of float64: the shortest
// text that reads back to the same value, in plain decimal form for magnitudes in [1e-6, 1e21) (12.5, 100,
// 0.000001) and in exponent form otherwise (1e+21, 1e-7). These records are therefore written with this
// writer; strings still go through nlohmann's escaping.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.hpp"

namespace vorn {

enum class JsonLayout {
    Compact,   // no white space
    Indented,  // two spaces per level, "key": value, empty containers as [] and {}
};

// Appends `v` as Go's encoding/json writes a float64. Only finite values have a JSON form; the caller checks.
void AppendGoFloat(std::string& out, double v);

class JsonText {
  public:
    explicit JsonText(JsonLayout layout) : layout_(layout) {}

    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    void Key(std::string_view name);

    void String(std::string_view v);  // invalid UTF-8 is replaced by U+FFFD
    void Uint(std::uint64_t v);
    void Int(std::int64_t v);
    // A NaN or infinity cannot be written: the text gets a placeholder and Finish reports the error.
    void Float(double v);
    void Bool(bool v);
    void Null();

    // Key(name) and then the value, written as its type says: bool, float, unsigned, signed or text.
    template <typename T>
    void Member(std::string_view name, const T& v) {
        Key(name);
        if constexpr (std::is_same_v<T, bool>) {
            Bool(v);
        } else if constexpr (std::is_floating_point_v<T>) {
            Float(v);
        } else if constexpr (std::is_unsigned_v<T>) {
            Uint(v);
        } else if constexpr (std::is_integral_v<T>) {
            Int(v);
        } else {
            String(v);
        }
    }

    // The text, or "json: unsupported value: NaN" (or +Inf/-Inf) when a float had no JSON form.
    [[nodiscard]] Result<std::string> Finish();

  private:
    void beforeValue();
    void newline();
    void close(char c);

    JsonLayout layout_;
    std::string out_;
    std::vector<int> counts_;  // values written so far at each open level
    bool afterKey_ = false;
    std::string failure_;
};

}  // namespace vorn
