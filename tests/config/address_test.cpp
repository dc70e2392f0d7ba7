/*
 * Tests the rules that decide which server addresses are accepted. ParseURL splits the text into
 * parts, and ehRedeInterna judges a bare host by its literal address range. conferirEsquema takes
 * https towards any host but http only towards an internal one, and its error says whether the
 * address could not be parsed or was refused. URLSegura is the strictest: besides the scheme rule
 * it demands a host and refuses characters that would be unsafe between quotes.
 */
#include "config/address.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn::config {
namespace {

using ::testing::StartsWith;

// Builds the expected refusal text. The caller passes the address already quoted and escaped, so
// each test spells out the escaping it expects.
std::string refusal(std::string_view quoted) {
    return "config: server_url precisa usar https (recebido " + std::string(quoted) +
           "); http só é aceito para IP de rede interna, porque sem TLS a credencial e as mensagens trafegam "
           "em texto puro";
}

TEST(ConferirEsquema, HttpsAlwaysHttpOnlyTowardsInternalLiterals) {
    struct Case {
        const char* address;
        bool accepted;
    };
    for (const auto& c : {
             Case{"http://192.168.1.10:8080", true},
             Case{"http://[fe80::1]/", true},
             Case{"http://10.0.0.5", true},
             Case{"http://[::ffff:192.168.1.1]/", true},
             Case{"http://127.0.0.1:9000/api", true},
             Case{"http://localhost:8080", true},
             Case{"http://172.31.255.1", true},
             Case{"http://169.254.10.20", true},
             Case{"http://[fd00::5]:8443", true},
             Case{"  http://10.0.0.5  ", true},  // white space around is ignored for the check
             Case{"HTTPS://host", true},
             Case{"https://monitor.example.com", true},
             Case{"https://8.8.8.8", true},
             Case{"Http://10.0.0.5", true},
             Case{"http://8.8.8.8@10.0.0.5/", true},  // the host is what follows the last "@"
             Case{"http://10.0.0.5#@8.8.8.8", true},  // and the fragment is no part of it
             Case{"http://LOCALHOST", false},
             Case{"http://monitor.local", false},
             Case{"http://8.8.8.8", false},
             Case{"http://172.32.0.1", false},
             Case{"http://192.169.0.1", false},
             Case{"http://[::ffff:8.8.8.8]/", false},
             Case{"http://[2001:db8::1]/", false},
             Case{"http://10.0.0.5.nip.io", false},
             Case{"http://10.0.0.5@8.8.8.8/", false},
             Case{"http://[fe80::1]:8080@8.8.8.8/", false},
             Case{"http://010.0.0.5/", false},  // leading zeros are not an address literal
             Case{"ftp://host", false},
             Case{"ftp://10.0.0.5", false},
             Case{"localhost:8080", false},  // scheme "localhost"
             Case{"10.0.0.5", false},
             Case{"", false},
             Case{"http:10.0.0.5", false},
         }) {
        auto r = conferirEsquema(c.address);
        // The error text is added only on refusal, because an accepted result holds no error to
        // read.
        EXPECT_EQ(r.has_value(), c.accepted) << c.address << (r ? "" : ": " + r.error().Text());
    }
}

TEST(ConferirEsquema, RefusalQuotesTheAddressAsGiven) {
    EXPECT_EQ(conferirEsquema("http://8.8.8.8").error().Text(), refusal("\"http://8.8.8.8\""));
    // The surrounding white space is ignored when judging the address but kept in the message,
    // with the tab shown as \t.
    EXPECT_EQ(conferirEsquema(" ftp://host\t").error().Text(), refusal("\" ftp://host\\t\""));
    EXPECT_EQ(conferirEsquema("").error().Text(), refusal("\"\""));
}

TEST(ConferirEsquema, UnparsableAddressesSayWhy) {
    struct Case {
        const char* address;
        const char* error;
    };
    // Parse failures have their own prefix and carry the parser's reason. The escape %zz fails
    // because z is no hex digit, while %00 is well formed and is refused for standing in the host.
    // The address is quoted with escapes, so the single backslash before the @ appears doubled in
    // the expected text.
    for (const auto& c : {
             Case{"http://exa mple.com",
                  R"(parse "http://exa mple.com": invalid character " " in host name)"},
             Case{"http://[fe80::1", R"(parse "http://[fe80::1": missing ']' in host)"},
             Case{"http://10.0.0.5:80a/", R"(parse "http://10.0.0.5:80a/": invalid port ":80a" after host)"},
             Case{"://x", R"(parse "://x": missing protocol scheme)"},
             Case{"https://a.com/%zz", R"(parse "https://a.com/%zz": invalid URL escape "%zz")"},
             Case{"https://a\x7f.com",
                  "parse \"https://a\\x7f.com\": net/url: invalid control character in URL"},
             Case{"http://10.0.0.5\\@8.8.8.8",
                  R"(parse "http://10.0.0.5\\@8.8.8.8": net/url: invalid userinfo)"},
             Case{"http://a%00b/", R"(parse "http://a%00b/": invalid URL escape "%00")"},
         }) {
        auto r = conferirEsquema(c.address);
        ASSERT_FALSE(r.has_value()) << c.address;
        EXPECT_EQ(r.error().Text(), std::string("config: server_url inválida: ") + c.error) << c.address;
    }
}

TEST(EhRedeInterna, LiteralAddressesOnlyByRange) {
    for (const char* host : {"localhost",
                             "127.0.0.1",
                             "127.255.255.254",
                             "10.0.0.1",
                             "10.255.255.255",
                             "172.16.0.1",
                             "172.31.255.255",
                             "192.168.0.1",
                             "169.254.1.1",
                             "::1",
                             "fc00::1",
                             "fdff:ffff::1",
                             "fe80::1",
                             "febf:ffff::1",
                             "::ffff:192.168.1.1",
                             "::ffff:127.0.0.1",
                             "::ffff:c0a8:101",
                             "0:0:0:0:0:0:0:1",
                             "fe80:0:0:0:0:0:0:1",
                             "fe80::192.168.1.1"}) {
        EXPECT_TRUE(ehRedeInterna(host)) << host;
    }
    for (const char* host : {"LOCALHOST",
                             "Localhost",
                             "localhost.",
                             "",
                             "monitor.local",
                             "8.8.8.8",
                             "172.15.255.255",
                             "172.32.0.1",
                             "192.169.0.1",
                             "169.253.1.1",
                             "11.0.0.1",
                             "0.0.0.0",
                             "::",
                             "::2",
                             "fec0::1",
                             "fe00::1",
                             "2001:db8::1",
                             "::ffff:8.8.8.8",
                             "::127.0.0.1",
                             "010.0.0.1",
                             "10.0.0",
                             "10.0.0.1.",
                             "10.0.0.256",
                             "10.0.0.1:80",
                             "[::1]",
                             "fe80::1%eth0",
                             "1::2::3",
                             "fe80::1::",
                             "fe80:::1",
                             "12345::1",
                             "1:2:3:4:5:6:7:8:9",
                             "1:2:3:4:5:6:7::8",
                             ":1::",
                             "fe80::1.2.3",
                             "fe80::10.0.0.1.1"}) {
        EXPECT_FALSE(ehRedeInterna(host)) << host;
    }
}

TEST(ParseURL, SplitsAnAddressIntoItsParts) {
    auto u = ParseURL("HTTP://user:pw@[fe80::1]:8080/a%20b?x=1#frag%21");
    ASSERT_TRUE(u.has_value()) << u.error().Text();
    EXPECT_EQ(u->Scheme, "http");
    EXPECT_EQ(u->User, "user:pw");
    // Host keeps the brackets and the port; Hostname drops both and gives the form that
    // ehRedeInterna accepts.
    EXPECT_EQ(u->Host, "[fe80::1]:8080");
    EXPECT_EQ(u->Hostname(), "fe80::1");
    // Path and Fragment are decoded (%20 becomes a space, %21 an exclamation mark), while RawQuery
    // stays as written.
    EXPECT_EQ(u->Path, "/a b");
    EXPECT_EQ(u->RawQuery, "x=1");
    EXPECT_EQ(u->Fragment, "frag!");

    auto opaque = ParseURL("mailto:suporte@example.com");
    ASSERT_TRUE(opaque.has_value());
    EXPECT_EQ(opaque->Opaque, "suporte@example.com");
    EXPECT_EQ(opaque->Host, "");

    // A port alone makes Host non-empty, so a test for a missing host has to look at Hostname.
    EXPECT_EQ(ParseURL("https://:443/").value().Hostname(), "");
    EXPECT_EQ(ParseURL("http://10.0.0.5:/").value().Hostname(), "10.0.0.5");
    EXPECT_EQ(ParseURL("//host/x").value().Host, "host");
    EXPECT_FALSE(ParseURL("a:b/c:d").value().Scheme.empty());
    // A scheme cannot start with a digit, so 1a:b is read as a relative path, and there a colon in
    // the first segment is not allowed.
    EXPECT_THAT(ParseURL("1a:b").error().Text(),
                testing::EndsWith("first path segment in URL cannot contain colon"));
}

TEST(URLSegura, AcceptsPlainAddressesThatPassTheSchemeRule) {
    for (const char* a : {"https://monitor.example.com", "https://monitor.example.com:8443/api/v1?x=1",
                          "http://192.168.1.10:8080", "http://[fe80::1]/", "HTTPS://host"}) {
        EXPECT_TRUE(URLSegura(a)) << a;
    }
}

TEST(URLSegura, RefusesEachCharacterThatIsUnsafeBetweenQuotes) {
    // Each of these parses and passes the scheme rule, so only the character test can refuse it.
    for (const std::string c : {"\"", "'", "&", "|", "<", ">", "^", "%20"}) {
        const std::string address = "https://monitor.example.com/a" + c + "b";
        // Proves the premise for each case: if the scheme rule already refused the address, the
        // next check would pass without testing the character at all.
        ASSERT_TRUE(conferirEsquema(address).has_value()) << address;
        EXPECT_FALSE(URLSegura(address)) << address;
    }
    for (const std::string& c :
         std::vector<std::string>{" ", "\t", "\n", std::string(1, '\0'), "\x7f", "é", "\xff"}) {
        const std::string address = "https://monitor.example.com/a" + c + "b";
        EXPECT_FALSE(URLSegura(address)) << address;
    }
    // The escape stands for a plain A, yet it is refused: the percent sign itself is what counts,
    // in the query as well as in the path.
    EXPECT_FALSE(URLSegura("https://monitor.example.com/?q=%41"));
    EXPECT_FALSE(URLSegura("https://exämple.com"));
}

TEST(URLSegura, RefusesAddressesWithoutAHostOrRefusedByTheSchemeRule) {
    // Covers the different ways to lack a host: no scheme at all, nothing between the slashes, a
    // port alone, and the opaque form https:host. The others do have a host but fail the scheme
    // rule or carry a brace in the host name.
    for (const char* a :
         {"", "monitor.example.com", "https://", "https:///path", "https://:443", "https:host",
          "http://8.8.8.8", "http://LOCALHOST", "ftp://10.0.0.5", "http://exa{mple.com"}) {
        EXPECT_FALSE(URLSegura(a)) << a;
    }
}

}  // namespace
}  // namespace vorn::config
