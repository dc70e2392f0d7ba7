/*
 * Checks the crypto helpers against published vectors and by altering inputs that are known to
 * work. Binary values are mostly written as hex text, which Hex turns into Bytes, and results go
 * back through HexEncode so that a mismatch prints readably. Table-driven tests loop over their
 * cases and attach the case to the failure message. The Ed25519 tests share one table of vectors,
 * while the AES-GCM fixture seals one plaintext before each of its tests, which then open it as it
 * is or with something changed.
 */
#include "base/crypto.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn {
namespace {

// Uses EXPECT because ASSERT works only in functions that return void. Bad hex therefore records a
// failure and yields empty Bytes, and the calling test carries on.
Bytes Hex(std::string_view hex) {
    auto b = HexDecode(hex);
    EXPECT_TRUE(b.has_value()) << hex;
    return b.value_or(Bytes{});
}

Bytes Repeat(std::uint8_t v, std::size_t n) {
    // The parentheses pick the count-and-value constructor; braces would be read as a list of two
    // elements. Repeat(0x0b, 20) is twenty bytes of 0x0b.
    return Bytes(n, v);
}

// Takes the characters without a terminator, so Text("Jefe") is 4 bytes long.
Bytes Text(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// --- SHA-256 (FIPS 180-2 examples) ---

struct HashCase {
    std::string input;
    std::string digest;
};

TEST(Sha256, KnownDigests) {
    // SHA-256 padding needs at least one marker byte and an 8-byte length, so 56 bytes of input
    // take 56 + 1 + 8 = 65, one more than a 64-byte block holds.
    const HashCase cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits in the first block, so padding spills into a second one.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HexEncode(Sha256(AsBytes(c.input))), c.digest) << '"' << c.input << '"';
        // The stream must agree with the one-shot function. For the empty input this also covers
        // an Update with no bytes.
        Sha256Stream s;
        s.Update(AsBytes(c.input));
        EXPECT_EQ(HexEncode(s.Final()), c.digest) << "stream, \"" << c.input << '"';
    }
}

TEST(Sha256, StreamOfAMillionAInUnevenPieces) {
    const std::string million(1'000'000, 'a');
    const std::string_view all(million);
    // Piece sizes that straddle the 64-byte block boundary in every way.
    const std::size_t sizes[] = {1, 63, 64, 65, 127, 1000, 4096, 7};
    Sha256Stream s;
    std::size_t pos = 0;
    // Only pos ends the loop; i just cycles through the sizes. One cycle feeds 5423 bytes, which
    // is 47 past a multiple of 64, so successive cycles start at different offsets within a block.
    // The min trims the last piece to what is left.
    for (std::size_t i = 0; pos < all.size(); ++i) {
        const std::size_t n = std::min(sizes[i % std::size(sizes)], all.size() - pos);
        s.Update(AsBytes(all.substr(pos, n)));
        pos += n;
    }
    const std::string expected = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
    EXPECT_EQ(HexEncode(s.Final()), expected);
    EXPECT_EQ(HexEncode(Sha256(AsBytes(all))), expected);
}

// Spreads "abc" over three objects, through a move construction and then a move assignment onto a
// stream that already exists. The digest is that of "abc" hashed in one go, so the bytes absorbed
// so far must travel with each move.
TEST(Sha256, StreamKeepsItsStateAcrossAMove) {
    Sha256Stream a;
    a.Update(AsBytes("a"));
    Sha256Stream b(std::move(a));
    b.Update(AsBytes("b"));
    Sha256Stream c;
    c = std::move(b);
    c.Update(AsBytes("c"));
    EXPECT_EQ(HexEncode(c.Final()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// --- HMAC-SHA-256 (RFC 4231) ---

struct HmacCase {
    const char* name;
    Bytes key;
    Bytes data;
    std::string mac;
};

// The names are the RFC's case numbers. Case 5, whose MAC is cut to 128 bits, has no entry, as the
// table compares whole 32-byte MACs. Keys of 131 bytes exceed the 64-byte block and are hashed
// first; shorter ones are padded with zeros.
TEST(HmacSha256, Rfc4231Vectors) {
    const HmacCase cases[] = {
        {"1", Repeat(0x0b, 20), Text("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"2", Text("Jefe"), Text("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"3", Repeat(0xaa, 20), Repeat(0xdd, 50),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"4", Hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Repeat(0xcd, 50),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {"6", Repeat(0xaa, 131), Text("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"7", Repeat(0xaa, 131),
         Text("This is a test using a larger than block-size key and a larger than block-size data. The key "
              "needs "
              "to be hashed before being used by the HMAC algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
        // An empty key is legal in HMAC and must not be confused with "no key".
        {"empty key and data", {}, {}, "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
    };
    for (const auto& c : cases) EXPECT_EQ(HexEncode(HmacSha256(c.key, c.data)), c.mac) << "case " << c.name;
}

// --- PBKDF2-HMAC-SHA-256 ---

struct Pbkdf2Case {
    std::string password;
    std::string salt;
    std::uint32_t iterations;
    // Counted in bytes, so the expected key has twice as many hex digits: 32 gives 64.
    std::size_t keyLen;
    std::string key;
};

// With one iteration a block of the key is simply the first HMAC output. Two iterations bring in
// the XOR with the second output, and 4096 run that loop at length.
TEST(Pbkdf2Sha256, KnownVectors) {
    const Pbkdf2Case cases[] = {
        {"password", "salt", 1, 32, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
        {"password", "salt", 2, 32, "ae47278a53b4057655595c429dcdabb20d3bd8ece4dcaa1d80193424c1e15c69"},
        {"password", "salt", 4096, 32, "c5e99f135ad1f1ab1a7a8b1647f2e6c444cbc2788dc83cdd2b05aa5405d79f43"},
        // RFC 7914 section 11: 64 bytes, so the output spans two HMAC blocks.
        {"passwd", "salt", 1, 64,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39d77ef317c7"
         "1b845"
         "b1e30bd509112041d3a19783"},
    };
    for (const auto& c : cases) {
        auto key = Pbkdf2Sha256(c.password, AsBytes(c.salt), c.iterations, c.keyLen);
        // ASSERT leaves the test here, before *key is read from a Result that holds an error.
        ASSERT_TRUE(key.has_value()) << key.error().Text();
        EXPECT_EQ(HexEncode(*key), c.key) << c.password << " c=" << c.iterations;
    }
}

// PBKDF2 defines both numbers as positive, so zero must come back as an error, not as an empty or
// underived key.
TEST(Pbkdf2Sha256, RejectsZeroIterationsAndZeroLength) {
    EXPECT_FALSE(Pbkdf2Sha256("password", AsBytes("salt"), 0, 32).has_value());
    EXPECT_FALSE(Pbkdf2Sha256("password", AsBytes("salt"), 1, 0).has_value());
}

// --- Random ---

TEST(RandomBytes, GivesTheLengthAskedAndDoesNotRepeat) {
    // Asking for nothing is a success with an empty value, unlike a zero key length in PBKDF2.
    auto empty = RandomBytes(0);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());

    auto a = RandomBytes(32);
    auto b = RandomBytes(32);
    ASSERT_TRUE(a.has_value() && b.has_value());
    EXPECT_EQ(a->size(), 32u);
    // Two honest 32-byte draws match with a chance of 1 in 2^256, so a failure here points to a
    // fixed output, not to bad luck. The same goes for the all-zero check below.
    EXPECT_NE(*a, *b);
    EXPECT_NE(*a, Bytes(32, 0));

    // A larger draw is filled to the end, not just at the start.
    auto big = RandomBytes(4096);
    ASSERT_TRUE(big.has_value());
    ASSERT_EQ(big->size(), 4096u);
    // Looks at bytes 4064 to 4095, where a fill that stopped early in a zeroed buffer would show.
    EXPECT_NE(Bytes(big->end() - 32, big->end()), Bytes(32, 0));
}

// --- Ed25519 (RFC 8032 section 7.1) ---

struct EdCase {
    // The fields are hex: a 32-byte key, a message of any length, and a 64-byte signature with R
    // in its first half and S in its second.
    std::string publicKey;
    std::string message;
    std::string signature;
};

// The messages are 0, 1 and 2 bytes long. Tests below also pick entries by index, so the order
// matters.
const EdCase kEdCases[] = {
    {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f"
     "0595bbe24"
     "655141438e7a100b"},
    {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2ea"
     "eb4302a"
     "eeb00d291612bb0c00"},
    {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e"
     "9716ed28d"
     "c027beceea1ec40a"},
};

TEST(Ed25519, Rfc8032VectorsVerify) {
    for (const auto& c : kEdCases) {
        // Checked separately so that a failure tells a rejected key from a rejected signature.
        EXPECT_TRUE(Ed25519ValidPublicKey(Hex(c.publicKey))) << c.publicKey;
        EXPECT_TRUE(Ed25519Verify(Hex(c.publicKey), Hex(c.message), Hex(c.signature))) << c.publicKey;
    }
}

TEST(Ed25519, AnyChangeMakesVerificationFail) {
    // Each round starts from a triple that verifies in the test above, so the single change made
    // to it must be what causes the refusal.
    for (const auto& c : kEdCases) {
        const Bytes key = Hex(c.publicKey);
        const Bytes msg = Hex(c.message);
        const Bytes sig = Hex(c.signature);

        // One more byte of message, and (when there is one) a flipped bit.
        Bytes longer = msg;
        longer.push_back(0);
        EXPECT_FALSE(Ed25519Verify(key, longer, sig)) << c.publicKey;
        // The first vector's message is empty, and flipped[0] would be out of range.
        if (!msg.empty()) {
            Bytes flipped = msg;
            flipped[0] ^= 0x01;
            EXPECT_FALSE(Ed25519Verify(key, flipped, sig)) << c.publicKey;
        }
        // A flipped bit in R and in S.
        for (std::size_t at : {std::size_t{3}, std::size_t{40}}) {
            // R fills bytes 0 to 31 and S, little-endian, bytes 32 to 63. Byte 40 is far from the
            // top of S, so S stays below the group order and the signature equation itself has to
            // fail, not just a range check.
            Bytes badSig = sig;
            badSig[at] ^= 0x10;
            EXPECT_FALSE(Ed25519Verify(key, msg, badSig)) << c.publicKey << " byte " << at;
        }
        // Wrong lengths of key and signature.
        EXPECT_FALSE(Ed25519Verify(std::span(key).first(31), msg, sig));
        EXPECT_FALSE(Ed25519Verify(key, msg, std::span(sig).first(63)));
        // A good signature with a byte after it must be refused, not read as its first 64 bytes.
        Bytes sig65 = sig;
        sig65.push_back(0);
        EXPECT_FALSE(Ed25519Verify(key, msg, sig65));
    }
    // The other vectors' keys do not verify this signature.
    EXPECT_FALSE(
        Ed25519Verify(Hex(kEdCases[1].publicKey), Hex(kEdCases[0].message), Hex(kEdCases[0].signature)));
    EXPECT_FALSE(
        Ed25519Verify(Hex(kEdCases[0].publicKey), Hex(kEdCases[2].message), Hex(kEdCases[2].signature)));
}

struct KeyCase {
    const char* name;
    std::string key;
    bool valid;
};

// A key is 32 little-endian bytes: y in the low 255 bits and the sign of x in the top bit of the
// last byte. The prime p = 2^255 - 19 starts with byte ed, so p + 3 starts with f0. The check
// concerns the encoding and not the order of the point, which is why the neutral point passes.
TEST(Ed25519, PublicKeyValidity) {
    const KeyCase cases[] = {
        {"y=1, the neutral point", "0100000000000000000000000000000000000000000000000000000000000000", true},
        {"y=3, a point", "0300000000000000000000000000000000000000000000000000000000000000", true},
        {"y=2, no x exists", "0200000000000000000000000000000000000000000000000000000000000000", false},
        {"y=7, no x exists", "0700000000000000000000000000000000000000000000000000000000000000", false},
        {"x=0 with the sign bit set", "0100000000000000000000000000000000000000000000000000000000000080",
         false},
        // p + 3: the same point as y=3, written with y not reduced below p.
        {"y = p + 3", "f0ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
        {"y = p", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
        {"all ones", "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", false},
    };
    for (const auto& c : cases) EXPECT_EQ(Ed25519ValidPublicKey(Hex(c.key)), c.valid) << c.name;
    // Entry 1 is accepted in the loop above, so only the missing last byte can explain the refusal
    // below.
    const Bytes valid = Hex(cases[1].key);
    EXPECT_FALSE(Ed25519ValidPublicKey(std::span(valid).first(31)));
    EXPECT_FALSE(Ed25519ValidPublicKey({}));
    // A key that is not a point never verifies anything, whatever the signature.
    EXPECT_FALSE(Ed25519Verify(Hex(cases[2].key), Hex(kEdCases[0].message), Hex(kEdCases[0].signature)));
}

// --- AES-256-GCM ---

struct GcmCase {
    const char* name;
    std::string key;
    // 24 hex digits, the 12-byte nonce that the seal and open functions take.
    std::string nonce;
    std::string plaintext;
    std::string sealed;  // ciphertext followed by the tag
};

// The tag is 16 bytes. Case 13 has no plaintext, so its sealed form is the tag alone; case 14
// gives 16 bytes of ciphertext and then the tag.
TEST(AesGcm, PublishedVectors) {
    // Test cases 13 and 14 of the original GCM submission (McGrew and Viega).
    const GcmCase cases[] = {
        {"13", std::string(64, '0'), std::string(24, '0'), "", "530f8afbc74536b9a963b4f1c4cb738b"},
        {"14", std::string(64, '0'), std::string(24, '0'), std::string(32, '0'),
         "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
    };
    for (const auto& c : cases) {
        auto sealed = AesGcmSeal(Hex(c.key), Hex(c.nonce), Hex(c.plaintext));
        ASSERT_TRUE(sealed.has_value()) << c.name << ": " << sealed.error().Text();
        EXPECT_EQ(HexEncode(*sealed), c.sealed) << c.name;
        // Opens the published bytes, not those just sealed, so a mistake shared by both functions
        // cannot cancel itself out.
        auto opened = AesGcmOpen(Hex(c.key), Hex(c.nonce), Hex(c.sealed));
        ASSERT_TRUE(opened.has_value()) << c.name << ": " << opened.error().Text();
        EXPECT_EQ(HexEncode(*opened), c.plaintext) << c.name;
    }
}

// GoogleTest builds a new fixture object for each test, so changes made in one do not reach
// another. If the ASSERT in SetUp fails, the test body does not run, and no test works on an empty
// sealed.
class AesGcmRoundTrip : public ::testing::Test {
  protected:
    Bytes key = Hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    Bytes nonce = Hex("cafebabefacedbaddecaf888");
    // The accented letter takes more than one byte in UTF-8, so the tests use plaintext.size() and
    // not a count of characters.
    Bytes plaintext = Text("chave da máquina: 32 bytes e mais um pouco");
    Bytes sealed;

    void SetUp() override {
        auto s = AesGcmSeal(key, nonce, plaintext);
        ASSERT_TRUE(s.has_value()) << s.error().Text();
        sealed = *s;
    }
};

TEST_F(AesGcmRoundTrip, OpensWhatItSealed) {
    // GCM does not pad, so the ciphertext is as long as the plaintext and the other 16 bytes are
    // the tag.
    EXPECT_EQ(sealed.size(), plaintext.size() + 16);
    // The tag is left out of the comparison; with it, the lengths would differ and the check would
    // pass even if nothing had been encrypted.
    EXPECT_NE(Bytes(sealed.begin(), sealed.begin() + static_cast<std::ptrdiff_t>(plaintext.size())),
              plaintext);
    auto opened = AesGcmOpen(key, nonce, sealed);
    ASSERT_TRUE(opened.has_value()) << opened.error().Text();
    EXPECT_EQ(*opened, plaintext);
}

TEST_F(AesGcmRoundTrip, TamperingIsDetected) {
    // These are the first and last bytes of the ciphertext, then the first and last bytes of the
    // tag.
    for (std::size_t at : {std::size_t{0}, plaintext.size() - 1, plaintext.size(), sealed.size() - 1}) {
        Bytes bad = sealed;
        bad[at] ^= 0x01;
        EXPECT_FALSE(AesGcmOpen(key, nonce, bad).has_value()) << "byte " << at;
    }
    // Cut short, or shorter than a tag.
    EXPECT_FALSE(AesGcmOpen(key, nonce, std::span(sealed).first(sealed.size() - 1)).has_value());
    // With 15 bytes, an unsigned size minus 16 would wrap to a huge length, so the size has to be
    // checked before the tag is split off.
    EXPECT_FALSE(AesGcmOpen(key, nonce, std::span(sealed).first(15)).has_value());
}

TEST_F(AesGcmRoundTrip, WrongKeyOrNonceFails) {
    Bytes otherKey = key;
    otherKey[31] ^= 0x80;
    // One differing key bit must give an error, never garbled plaintext.
    auto r = AesGcmOpen(otherKey, nonce, sealed);
    ASSERT_FALSE(r.has_value());
    // Both platforms report a failed tag the same way, not as a library status code.
    EXPECT_EQ(r.error().Text(), "aes-gcm: a etiqueta de autenticação não confere");
    Bytes otherNonce = nonce;
    otherNonce[0] ^= 0x01;
    EXPECT_FALSE(AesGcmOpen(key, otherNonce, sealed).has_value());
}

// AES itself allows 16-byte keys and GCM allows 16-byte nonces, so these functions have to enforce
// their own lengths, on sealing and opening alike.
TEST_F(AesGcmRoundTrip, WrongKeyOrNonceLengthIsAnError) {
    const Bytes key16(16, 1);
    const Bytes nonce16(16, 1);
    EXPECT_FALSE(AesGcmSeal(key16, nonce, plaintext).has_value());
    EXPECT_FALSE(AesGcmSeal(key, nonce16, plaintext).has_value());
    EXPECT_FALSE(AesGcmOpen(key16, nonce, sealed).has_value());
    EXPECT_FALSE(AesGcmOpen(key, nonce16, sealed).has_value());
}

// --- Hex, Base64, comparison ---

TEST(Hex, EncodesLowercaseAndDecodesEitherCase) {
    EXPECT_EQ(HexEncode(Bytes{0x00, 0x7f, 0x80, 0xff, 0x1a}), "007f80ff1a");
    EXPECT_EQ(HexDecode("007F80fF1a").value(), (Bytes{0x00, 0x7f, 0x80, 0xff, 0x1a}));
    EXPECT_EQ(HexDecode("").value(), Bytes{});
    Bytes all;
    // The counter is an int because a uint8_t would wrap from 255 to 0 and never reach 256.
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
    EXPECT_EQ(HexDecode(HexEncode(all)).value(), all);
}

TEST(Hex, Rejects) {
    // Besides odd lengths and letters past f, the list has forms that number parsers such as
    // strtol accept: a leading space, "0x" and a plus sign. Those have an even length, so the
    // characters themselves must be checked.
    for (std::string_view bad : {"abc", "0", "0g", "g0", "zz", " 0", "00 ", "0x00", "+1"}) {
        EXPECT_FALSE(HexDecode(bad).has_value()) << '"' << bad << '"';
    }
}

TEST(Base64, Rfc4648Vectors) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(Base64Encode(AsBytes(plain)), encoded);
        // AppendBase64 must keep what the string already holds. The prefix is 14 characters, not a
        // multiple of 4, so groups and padding have to be counted from the start of the data, not
        // of the string.
        std::string prefixed = "data:x;base64,";
        AppendBase64(prefixed, AsBytes(plain));
        EXPECT_EQ(prefixed, "data:x;base64," + encoded);
        auto decoded = Base64Decode(encoded);
        ASSERT_TRUE(decoded.has_value()) << encoded << ": " << decoded.error().Text();
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), plain);
    }
}

TEST(Base64, RoundTripsEveryByteValueAndEveryRemainder) {
    Bytes all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(255 - i));
    // Covers each remainder modulo 3: 250 leaves 1 and gets two padding characters, 251 leaves 2
    // and gets one, 252 leaves none.
    for (std::size_t n = 250; n <= 256; ++n) {
        const auto part = std::span(all).first(n);
        auto back = Base64Decode(Base64Encode(part));
        ASSERT_TRUE(back.has_value()) << n;
        EXPECT_EQ(*back, Bytes(part.begin(), part.end())) << n;
    }
    // The two characters outside the letters and digits.
    EXPECT_EQ(Base64Encode(Bytes{0xfb, 0xff}), "+/8=");
}

// Decoding is strict, so two texts cannot stand for the same bytes. In "Zh==" the h is 33, or
// 100001, whose low four bits fall under the padding; ignoring them would give the same "f" as
// "Zg==".
TEST(Base64, Rejects) {
    for (std::string_view bad : {
             "Zg",        // padding missing
             "Zg=",       // padding short
             "Zm9",       // length not a multiple of 4
             "Zg=a",      // padding followed by data
             "Z===",      // too much padding
             "====",      // padding only
             "Zg==Zm9v",  // padding in the middle
             "Zm9v\n",    // white space
             "Zm 9v",     // white space
             "Zm9-",      // URL-safe alphabet
             "Zm9_",      // URL-safe alphabet
             "Zm9*",      // not in any alphabet
             "Zh==",      // non-zero bits under the padding
             "Zm9=",      // non-zero bits under the padding
         }) {
        EXPECT_FALSE(Base64Decode(bad).has_value()) << '"' << bad << '"';
    }
}

// Only the answers are checked, not the timing. The differences sit in the first byte, in the last
// byte and in the length, both shorter and longer.
TEST(ConstantTimeEqual, ComparesContentAndLength) {
    const Bytes a{1, 2, 3, 4};
    EXPECT_TRUE(ConstantTimeEqual(a, Bytes{1, 2, 3, 4}));
    EXPECT_TRUE(ConstantTimeEqual({}, {}));
    EXPECT_FALSE(ConstantTimeEqual(a, Bytes{0, 2, 3, 4}));
    EXPECT_FALSE(ConstantTimeEqual(a, Bytes{1, 2, 3, 5}));
    EXPECT_FALSE(ConstantTimeEqual(a, Bytes{1, 2, 3}));
    EXPECT_FALSE(ConstantTimeEqual(a, Bytes{1, 2, 3, 4, 0}));
    // Only the top bit differs, so the comparison has to keep all eight bits of a difference.
    EXPECT_FALSE(ConstantTimeEqual(Bytes{0x80}, Bytes{0x00}));
}

}  // namespace
}  // namespace vorn
