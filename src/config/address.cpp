// URL splitting is written by hand: Boost 1.74 predates Boost.URL and libcurl is not part of the Windows
// build. It follows the rules and error texts of Go's net/url, which is what the agent's address checks are
// defined by. The IP literal parser is hand-written too: inet_pton differs between glibc and Windows
// (leading zeros, zones), and which hosts count as internal must not depend on the platform.
#include "config/address.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "base/text.hpp"

namespace vorn::config {
namespace {

bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHex(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int unhex(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

enum class Part { Host, Zone, Path, Fragment, User };

// Characters that must be percent-encoded in a host (Go's shouldEscape for hosts and zones).
bool forbiddenInHost(char c) {
    if (isAlpha(c) || isDigit(c)) return false;
    return std::string_view("!$&'()*+,;=:[]<>\"-_.~").find(c) == std::string_view::npos;
}

// Checks the escapes of one URL part and decodes them. A host may not spell ASCII control characters
// through escapes (only %25 below %80) nor contain characters it would need escaped.
Result<std::string> unescape(std::string_view s, Part part) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const char c = s[i];
        if (c == '%') {
            const std::string_view esc = s.substr(i, 3);
            if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) {
                return Failf("invalid URL escape {}", Quote(esc));
            }
            const char v = static_cast<char>(unhex(s[i + 1]) * 16 + unhex(s[i + 2]));
            if (part == Part::Host && unhex(s[i + 1]) < 8 && esc != "%25") {
                return Failf("invalid URL escape {}", Quote(esc));
            }
            if (part == Part::Zone && esc != "%25" && v != ' ' && forbiddenInHost(v)) {
                return Failf("invalid URL escape {}", Quote(esc));
            }
            out.push_back(v);
            i += 3;
            continue;
        }
        if ((part == Part::Host || part == Part::Zone) && static_cast<unsigned char>(c) < 0x80 &&
            forbiddenInHost(c)) {
            return Failf("invalid character {} in host name", Quote(s.substr(i, 1)));
        }
        out.push_back(c);
        ++i;
    }
    return out;
}

// "" or ":" followed by digits only.
bool validOptionalPort(std::string_view port) {
    if (port.empty()) return true;
    if (port.front() != ':') return false;
    for (const char c : port.substr(1)) {
        if (!isDigit(c)) return false;
    }
    return true;
}

bool validUserinfo(std::string_view s) {
    for (const char c : s) {
        if (isAlpha(c) || isDigit(c)) continue;
        if (std::string_view("-._:~!$&'()*+,;=%@").find(c) == std::string_view::npos) return false;
    }
    return true;
}

Result<std::string> parseHost(std::string_view host) {
    if (host.starts_with('[')) {
        const auto close = host.rfind(']');
        if (close == std::string_view::npos) return Failf("missing ']' in host");
        const std::string_view colonPort = host.substr(close + 1);
        if (!validOptionalPort(colonPort)) return Failf("invalid port {} after host", Quote(colonPort));
        // An IPv6 zone ("%25eth0") has its own, looser character rules.
        const auto zone = host.substr(0, close).find("%25");
        if (zone != std::string_view::npos) {
            auto h1 = unescape(host.substr(0, zone), Part::Host);
            if (!h1) return h1;
            auto h2 = unescape(host.substr(zone, close - zone), Part::Zone);
            if (!h2) return h2;
            auto h3 = unescape(host.substr(close), Part::Host);
            if (!h3) return h3;
            return *h1 + *h2 + *h3;
        }
    } else if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
        const std::string_view colonPort = host.substr(colon);
        if (!validOptionalPort(colonPort)) return Failf("invalid port {} after host", Quote(colonPort));
    }
    return unescape(host, Part::Host);
}

Result<void> parseAuthority(std::string_view authority, URL& u) {
    const auto at = authority.rfind('@');
    auto host = parseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
    if (!host) return Fail(host.error());
    u.Host = std::move(*host);
    if (at == std::string_view::npos) return {};
    const std::string_view userinfo = authority.substr(0, at);
    if (!validUserinfo(userinfo)) return Failf("net/url: invalid userinfo");
    if (auto user = unescape(userinfo, Part::User); !user) return Fail(user.error());
    u.User = std::string(userinfo);
    return {};
}

// The scheme and the rest, as Go's getScheme: a scheme is a letter followed by letters, digits, "+", "-"
// or "."; without one the whole text is the rest.
Result<std::pair<std::string_view, std::string_view>> splitScheme(std::string_view raw) {
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (isAlpha(c)) continue;
        if (isDigit(c) || c == '+' || c == '-' || c == '.') {
            if (i == 0) break;
            continue;
        }
        if (c == ':') {
            if (i == 0) return Failf("missing protocol scheme");
            return std::pair{raw.substr(0, i), raw.substr(i + 1)};
        }
        break;
    }
    return std::pair{std::string_view{}, raw};
}

Result<URL> parseWithoutFragment(std::string_view raw) {
    for (const char c : raw) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return Failf("net/url: invalid control character in URL");
        }
    }
    URL u;
    if (raw == "*") {
        u.Path = "*";
        return u;
    }
    auto split = splitScheme(raw);
    if (!split) return Fail(split.error());
    u.Scheme = ToLowerASCII(split->first);
    std::string_view rest = split->second;

    if (rest.ends_with('?') && rest.find('?') == rest.size() - 1) {
        rest.remove_suffix(1);
    } else if (const auto q = rest.find('?'); q != std::string_view::npos) {
        u.RawQuery = std::string(rest.substr(q + 1));
        rest = rest.substr(0, q);
    }

    if (!rest.starts_with('/')) {
        if (!u.Scheme.empty()) {
            u.Opaque = std::string(rest);
            return u;
        }
        if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
            return Failf("first path segment in URL cannot contain colon");
        }
    }
    if ((!u.Scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
        std::string_view authority = rest.substr(2);
        rest = {};
        if (const auto slash = authority.find('/'); slash != std::string_view::npos) {
            rest = authority.substr(slash);
            authority = authority.substr(0, slash);
        }
        if (auto r = parseAuthority(authority, u); !r) return Fail(r.error());
    }
    auto path = unescape(rest, Part::Path);
    if (!path) return Fail(path.error());
    u.Path = std::move(*path);
    return u;
}

using IPv4 = std::array<std::uint8_t, 4>;
using IPv6 = std::array<std::uint8_t, 16>;

// Dotted decimal with exactly four fields of 0-255; a leading zero is refused, since some readers take
// it as octal.
std::optional<IPv4> parseIPv4(std::string_view s) {
    IPv4 ip{};
    for (std::size_t field = 0; field < 4; ++field) {
        if (field > 0) {
            if (s.empty() || s.front() != '.') return std::nullopt;
            s.remove_prefix(1);
        }
        std::size_t n = 0;
        unsigned v = 0;
        while (n < s.size() && n < 4 && isDigit(s[n])) v = v * 10 + static_cast<unsigned>(s[n++] - '0');
        if (n == 0 || n > 3 || v > 255 || (n > 1 && s.front() == '0')) return std::nullopt;
        ip[field] = static_cast<std::uint8_t>(v);
        s.remove_prefix(n);
    }
    if (!s.empty()) return std::nullopt;
    return ip;
}

// Groups of one to four hex digits separated by ":", at most one "::", optionally ending in dotted IPv4.
// Zones ("%eth0") are not part of an address literal and are refused.
std::optional<IPv6> parseIPv6(std::string_view s) {
    IPv6 ip{};
    int ellipsis = -1;
    std::size_t n = 0;
    if (s.starts_with("::")) {
        ellipsis = 0;
        s.remove_prefix(2);
        if (s.empty()) return ip;
    }
    while (n < ip.size()) {
        std::size_t k = 0;
        unsigned v = 0;
        while (k < s.size() && k < 5 && isHex(s[k])) v = v * 16 + static_cast<unsigned>(unhex(s[k++]));
        if (k < s.size() && s[k] == '.') {
            if ((ellipsis < 0 && n != 12) || n + 4 > ip.size()) return std::nullopt;
            const auto v4 = parseIPv4(s);
            if (!v4) return std::nullopt;
            for (const auto b : *v4) ip[n++] = b;
            s = {};
            break;
        }
        if (k == 0 || k > 4) return std::nullopt;
        ip[n++] = static_cast<std::uint8_t>(v >> 8);
        ip[n++] = static_cast<std::uint8_t>(v & 0xff);
        s.remove_prefix(k);
        if (s.empty()) break;
        if (s.front() != ':' || s.size() == 1) return std::nullopt;
        s.remove_prefix(1);
        if (s.front() == ':') {
            if (ellipsis >= 0) return std::nullopt;
            ellipsis = static_cast<int>(n);
            s.remove_prefix(1);
            if (s.empty()) break;
        }
    }
    if (!s.empty()) return std::nullopt;
    if (n < ip.size()) {
        if (ellipsis < 0) return std::nullopt;
        // Move what followed "::" to the end and zero the gap.
        const auto e = static_cast<std::size_t>(ellipsis);
        const std::size_t tail = n - e;
        for (std::size_t j = 0; j < tail; ++j) ip[ip.size() - 1 - j] = ip[n - 1 - j];
        for (std::size_t j = e; j < ip.size() - tail; ++j) ip[j] = 0;
    } else if (ellipsis >= 0) {
        return std::nullopt;  // "::" must stand for at least one group
    }
    return ip;
}

bool internalIPv4(const IPv4& a) {
    return a[0] == 127    // loopback
           || a[0] == 10  // private
           || (a[0] == 172 && (a[1] & 0xf0) == 16) || (a[0] == 192 && a[1] == 168) ||
           (a[0] == 169 && a[1] == 254);  // link-local
}

bool internalIPv6(const IPv6& a) {
    bool mapped = a[10] == 0xff && a[11] == 0xff;
    for (std::size_t i = 0; i < 10; ++i) mapped = mapped && a[i] == 0;
    if (mapped) return internalIPv4({a[12], a[13], a[14], a[15]});
    bool loopback = a[15] == 1;
    for (std::size_t i = 0; i < 15; ++i) loopback = loopback && a[i] == 0;
    return loopback                                     // ::1
           || (a[0] & 0xfe) == 0xfc                     // fc00::/7
           || (a[0] == 0xfe && (a[1] & 0xc0) == 0x80);  // fe80::/10
}

}  // namespace

std::string URL::Hostname() const {
    std::string_view host = Host;
    if (const auto colon = host.rfind(':');
        colon != std::string_view::npos && validOptionalPort(host.substr(colon))) {
        host = host.substr(0, colon);
    }
    if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
    return std::string(host);
}

Result<URL> ParseURL(std::string_view raw) {
    const auto hash = raw.find('#');
    const std::string_view main = raw.substr(0, hash);
    auto u = parseWithoutFragment(main);
    if (!u) return Fail(Wrap(u.error(), "parse {}: ", Quote(main)));
    if (hash != std::string_view::npos) {
        auto frag = unescape(raw.substr(hash + 1), Part::Fragment);
        if (!frag) return Fail(Wrap(frag.error(), "parse {}: ", Quote(raw)));
        u->Fragment = std::move(*frag);
    }
    return u;
}

bool ehRedeInterna(std::string_view host) {
    if (host == "localhost") return true;
    if (const auto v4 = parseIPv4(host)) return internalIPv4(*v4);
    if (const auto v6 = parseIPv6(host)) return internalIPv6(*v6);
    return false;
}

Result<void> conferirEsquema(std::string_view address) {
    auto u = ParseURL(TrimSpace(address));
    if (!u) return Fail(Wrap(u.error(), "config: server_url inválida: "));
    if (u->Scheme == "https") return {};
    if (u->Scheme == "http" && ehRedeInterna(u->Hostname())) return {};
    return Failf(
        "config: server_url precisa usar https (recebido {}); http só é aceito para IP de rede interna, "
        "porque "
        "sem TLS a credencial e as mensagens trafegam em texto puro",
        Quote(address));
}

bool URLSegura(std::string_view address) {
    for (const char c : address) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 33 || b > 126) return false;
        if (std::string_view("\"'&|<>^%").find(c) != std::string_view::npos) return false;
    }
    auto u = ParseURL(address);
    // The host name itself, not just a port ("https://:443" names no server).
    if (!u || u->Hostname().empty()) return false;
    return conferirEsquema(address).has_value();
}

}  // namespace vorn::config
