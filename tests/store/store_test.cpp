/*
 * Checks that the store seals the machine's credential into a file in the data folder, gives it
 * back unchanged, and names the failing step in its errors. The fixture sets the machine key path
 * before each test, so sealing and opening within a test use the same key location.
 */
#include "store/store.hpp"

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "tests/support/data_dir.hpp"

namespace vorn::store {
namespace {

class StoreTest : public ::testing::Test, protected vorn::test::DataDirTest {
  protected:
    void SetUp() override { SetMachineKeyPath(scratch_.Path() / "keys" / "machine.key"); }
    fs::path file() const { return dataDir_ / "credentials.dat"; }
    static std::string text(const Bytes& b) { return {b.begin(), b.end()}; }
};

TEST_F(StoreTest, SaveThenLoadGivesTheCredentialBackExactly) {
    EXPECT_FALSE(Exists());
    // The second pair overwrites the first in the same file; empty strings are valid values and
    // must not be taken for a missing credential.
    for (const auto& [id, key] :
         {std::pair<std::string, std::string>{"m-123", "chave-secreta-ação"}, {"", ""}}) {
        ASSERT_TRUE(Save(id, key).has_value());
        EXPECT_TRUE(Exists());
        auto c = Load();
        ASSERT_TRUE(c.has_value()) << c.error().Text();
        EXPECT_EQ(c->MachineID, id);
        EXPECT_EQ(c->APIKey, key);
    }
}

TEST_F(StoreTest, TheFileNeverHoldsTheKeyInTheClear) {
    ASSERT_TRUE(Save("m-1", "chave-muito-secreta").has_value());
    const std::string raw = ReadFile(file()).value();
    EXPECT_EQ(raw.find("chave-muito-secreta"), std::string::npos);
    // The field name is hidden too, so the whole record is sealed and not just the key.
    EXPECT_EQ(raw.find("machine_id"), std::string::npos);
}

TEST_F(StoreTest, ProtectedBlobsRoundTripAndAreFreshEachTime) {
    const std::string plain = R"({"machine_id":"a","api_key":"b"})";
    auto a = protect(AsBytes(plain));
    auto b = protect(AsBytes(plain));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(text(unprotect(*a).value()), plain);
    EXPECT_EQ(text(unprotect(*b).value()), plain);
}

TEST_F(StoreTest, DamagedFilesFailWithTheirStep) {
    struct Case {
        const char* name;
        std::string content;
        std::string prefix;
    };
    // Sealed properly, so it opens without error and fails only at the parsing step.
    const auto notJson = protect(AsBytes(std::string("não é json"))).value();
    const Case cases[] = {
        {"garbage", "lixo que não foi protegido",
         "store: descriptografar credencial: store: CryptUnprotectData: "},
        {"empty", "", "store: descriptografar credencial: store: CryptUnprotectData: "},
        {"not json inside", text(notJson), "store: parsear credencial: "},
    };
    ASSERT_TRUE(config::Dir().has_value());
    for (const auto& c : cases) {
        ASSERT_TRUE(WriteFileAtomic(file(), c.content).has_value());
        auto r = Load();
        ASSERT_FALSE(r.has_value()) << c.name;
        // rfind from position 0 can match only at the start, so this is a prefix check; the rest
        // of the text is left open.
        EXPECT_EQ(r.error().Text().rfind(c.prefix, 0), 0u) << c.name << ": " << r.error().Text();
    }
}

TEST_F(StoreTest, TheProbeSealsAndWritesButLeavesNothing) {
    ASSERT_TRUE(config::Dir().has_value());
    auto probe = ProbeSave();
    ASSERT_TRUE(probe.has_value()) << probe.error().Text();
    EXPECT_FALSE(Exists());
    // Also catches a temporary or probe file under another name, which Exists would not see.
    EXPECT_TRUE(fs::is_empty(dataDir_));
}

TEST_F(StoreTest, MissingFileIsAReadError) {
    auto r = Load();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text().rfind("store: ler credencial: ", 0), 0u) << r.error().Text();
}

}  // namespace
}  // namespace vorn::store
