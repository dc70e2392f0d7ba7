// The rules for the monitoring server's address: HTTPS everywhere, plain HTTP only towards a literal
// internal address (loopback, private or link-local) or the word "localhost", because without TLS the
// machine's credential and the support messages would cross the network as plain text. URLSegura adds the
// test for an address typed by a person, which must also be safe between double quotes on a command line.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vorn::config {

// The monitoring server's example address, shown wherever a typed address is refused (the agent's
// provision command and the client's installation view).
inline constexpr const char* kExemploDeServidor = "https://monitor.exemplo.com.br";

// The parts of an absolute or relative URL, split by the rules of Go's net/url.
struct URL {
    std::string Scheme;    // lowercase
    std::string Opaque;    // the text after "scheme:" when it does not start with "/"
    std::string User;      // userinfo before "@", still escaped
    std::string Host;      // host or host:port, IPv6 literals in brackets
    std::string Path;      // unescaped
    std::string RawQuery;  // after "?", without it
    std::string Fragment;  // after "#", unescaped

    // Host without the port and without the brackets of an IPv6 literal.
    [[nodiscard]] std::string Hostname() const;
};

// Errors read as Go's: `parse "x": invalid character " " in host name`.
[[nodiscard]] Result<URL> ParseURL(std::string_view raw);

// True for "localhost" (lowercase only) and for literal IPv4/IPv6 addresses that are loopback, private or
// link-local unicast; an IPv4 address inside IPv6 (::ffff:a.b.c.d) counts as that IPv4 address. Names are
// never looked up.
[[nodiscard]] bool ehRedeInterna(std::string_view host);

// Accepts https, and http towards an internal host; everything else is refused.
[[nodiscard]] Result<void> conferirEsquema(std::string_view address);

// True when a typed address is printable ASCII without space, holds none of " ' & | < > ^ %, parses with
// a non-empty host and passes conferirEsquema.
[[nodiscard]] bool URLSegura(std::string_view address);

}  // namespace vorn::config
