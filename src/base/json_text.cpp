#include "base/json_text.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

#include "base/json.hpp"

namespace vorn {

void AppendGoFloat(std::string& out, double v) {
    // Zero is written "0" whatever its sign (Go writes "-0"): JSON readers, ours among them, read "-0" as
    // the integer 0, so a negative zero would not come back the same after a file is read and written again.
    if (v == 0) v = 0;
    // The shortest round-trip digits come from to_chars in scientific form ("-1.2345e+20"); they are then
    // laid out as Go does. (to_chars in fixed form is not used: for large values it may print every exact
    // digit instead of the shortest digits padded with zeros.)
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    if (ec != std::errc{}) return;  // cannot happen: 64 bytes hold any shortest form
    const std::string_view sci(buf, static_cast<std::size_t>(end - buf));
    const std::size_t e = sci.find('e');

    const double a = std::fabs(v);
    if (a != 0 && (a < 1e-6 || a >= 1e21)) {
        // Go keeps the mantissa and writes the exponent with its sign, dropping the leading zero that a
        // negative one-digit exponent gets ("1e-07" becomes "1e-7"); positive exponents are >= 21 here.
        out.append(sci.substr(0, e + 2));
        std::string_view exp = sci.substr(e + 2);
        if (exp.size() > 1 && exp.front() == '0') exp.remove_prefix(1);
        out.append(exp);
        return;
    }

    std::string_view mant = sci.substr(0, e);
    if (!mant.empty() && mant.front() == '-') {
        out.push_back('-');
        mant.remove_prefix(1);
    }
    std::string digits;
    for (const char c : mant) {
        if (c != '.') digits.push_back(c);
    }
    int exp10 = 0;
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
    const int n = static_cast<int>(digits.size());
    const int point = exp10 + 1;  // digits before the decimal point
    if (point <= 0) {
        out.append("0.");
        out.append(static_cast<std::size_t>(-point), '0');
        out.append(digits);
    } else if (point >= n) {
        out.append(digits);
        out.append(static_cast<std::size_t>(point - n), '0');
    } else {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(point));
    }
}

void JsonText::newline() {
    out_.push_back('\n');
    out_.append(counts_.size() * 2, ' ');
}

void JsonText::beforeValue() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (counts_.empty()) return;
    if (counts_.back()++ > 0) out_.push_back(',');
    if (layout_ == JsonLayout::Indented) newline();
}

void JsonText::close(char c) {
    const bool empty = counts_.back() == 0;
    counts_.pop_back();
    if (!empty && layout_ == JsonLayout::Indented) newline();
    out_.push_back(c);
}

void JsonText::BeginObject() {
    beforeValue();
    out_.push_back('{');
    counts_.push_back(0);
}

void JsonText::EndObject() {
    close('}');
}

void JsonText::BeginArray() {
    beforeValue();
    out_.push_back('[');
    counts_.push_back(0);
}

void JsonText::EndArray() {
    close(']');
}

void JsonText::Key(std::string_view name) {
    String(name);
    out_.push_back(':');
    if (layout_ == JsonLayout::Indented) out_.push_back(' ');
    afterKey_ = true;
}

namespace {

// Whether `v` can be written between quotes unchanged: well-formed UTF-8 (no overlong forms, surrogates or
// code points past U+10FFFF) without control characters, quotes or backslashes. Written by hand because
// the only validator at hand is nlohmann's serializer, which escapes as it goes and is the slow path here.
bool semEscape(std::string_view v) {
    const auto* p = reinterpret_cast<const unsigned char*>(v.data());
    const auto* end = p + v.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            if (c < 0x20 || c == '"' || c == '\\') return false;
            ++p;
            continue;
        }
        std::size_t n = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (static_cast<std::size_t>(end - p) <= n) return false;
        if (p[1] < lo || p[1] > hi) return false;
        for (std::size_t k = 2; k <= n; ++k) {
            if ((p[k] & 0xC0) != 0x80) return false;
        }
        p += n + 1;
    }
    return true;
}

}  // namespace

void JsonText::String(std::string_view v) {
    beforeValue();
    // Most keys and values need no escaping: copy them. Anything else is quoted by nlohmann, so escaping
    // matches the rest of the code base; invalid UTF-8 becomes U+FFFD as Go's encoder does instead of failing
    // the whole record.
    if (semEscape(v)) {
        out_.push_back('"');
        out_.append(v);
        out_.push_back('"');
        return;
    }
    out_.append(Json(std::string(v)).dump(-1, ' ', false, Json::error_handler_t::replace));
}

void JsonText::Uint(std::uint64_t v) {
    beforeValue();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

void JsonText::Int(std::int64_t v) {
    beforeValue();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

void JsonText::Float(double v) {
    beforeValue();
    if (!std::isfinite(v)) {
        if (failure_.empty()) {
            failure_ = std::isnan(v) ? "NaN" : (v > 0 ? "+Inf" : "-Inf");
        }
        out_.push_back('0');
        return;
    }
    AppendGoFloat(out_, v);
}

void JsonText::Bool(bool v) {
    beforeValue();
    out_.append(v ? "true" : "false");
}

void JsonText::Null() {
    beforeValue();
    out_.append("null");
}

Result<std::string> JsonText::Finish() {
    if (!failure_.empty()) return Failf("json: unsupported value: {}", failure_);
    return std::move(out_);
}

}  // namespace vorn
