// The API-key store over an in-memory keychain: the encrypted file layout, legacy migration,
// unreadable files, the key-replacement guard, value forms, listing and the child environment.
#include <gtest/gtest.h>

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <wx/log.h>

#include "app/base/base64url.h"
#include "app/base/secrets_backend.h"
#include "app/base/secrets_cipher.h"
#include "app/base/secrets_store.h"
#include "app/base/secrets_values.h"
#include "tests/app/app_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_env.h"

namespace fs = std::filesystem;
using secrets_backend::Bytes;

namespace {

// Keychain account the store keeps its file key under. Tests plant a key here before a load and
// read it back after a save, so the name has to match the one SecretsStore uses.
constexpr const char* kAccount = "secrets-file-key";
constexpr const char* kAad = "Vantorell.secrets.v2";  // the file's fixed associated data
// Eight bullets of three UTF-8 bytes each. Every literal is listed with this same mask, whether it
// holds one character or many, so a row does not give away the length of its key.
constexpr const char* kBullets = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2"
                                 "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";

// Memory keychain whose reads or writes can be made to fail, as a locked or busy keychain does.
class FlakyBackend : public secrets_backend::Backend {
public:
    // A failed read returns nullopt, the same value an absent account gives, so a store cannot
    // tell a busy keychain from a missing key by the result alone.
    bool failGet = false;
    bool failSet = false;
    std::string Describe() const override { return "flaky"; }

protected:
    // The flag is tested first, so a refused write never reaches inner_ and a key stored earlier
    // stays as it was.
    bool DoSet(const std::string& a, const Bytes& b) override { return !failSet && inner_->Set(a, b); }
    std::optional<Bytes> DoGet(const std::string& a) override
    {
        return failGet ? std::nullopt : inner_->Get(a);
    }
    bool DoDelete(const std::string& a) override { return inner_->Delete(a); }
    std::vector<std::string> DoListKeys() override { return inner_->ListKeys(); }

private:
    // The hooks above go through this object's public calls, because C++ does not let a derived
    // class reach the Do* members of another Backend through the base type.
    std::unique_ptr<secrets_backend::Backend> inner_ = secrets_backend::MakeMemoryBackend();
};

using vt_test::LogCapture;

// Throws on malformed text, and also when the top value is not an object, so a bad file ends the
// test with an exception instead of returning null.
Poco::JSON::Object::Ptr ParseObject(const std::string& text)
{
    Poco::JSON::Parser parser;
    return parser.parse(text).extract<Poco::JSON::Object::Ptr>();
}

// The mask drops the file-type bits, leaving a value that compares directly with 0600u. If stat
// fails, the expectation is recorded and the zeroed struct yields mode 0.
mode_t ModeOfSecretsStore(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

// Directory iteration has no defined order, hence the sort. Names starting with a dot are listed
// too, so a forgotten staging file would show up.
std::vector<std::string> FolderEntries(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Fixture giving each test a folder, a keychain and a log capture of its own. dir must be declared
// before path, whose initialiser reads it. Stores refer to backend rather than copying it, which
// is why flipping failGet or failSet affects a store already made. The members are public because
// the plant functions of UnreadableCase use them from outside the class.
class SecretsStoreTest : public ::testing::Test {
public:
    std::string dir = vt_test::MakeTempDir("secrets");
    std::string path = dir + "/secrets.json";
    FlakyBackend backend;
    LogCapture log;

    std::unique_ptr<SecretsStore> NewStore()
    {
        auto store = std::make_unique<SecretsStore>(path, backend);
        // A frozen clock makes the time stamp in backup names predictable, and puts two failed
        // loads of one test in the same second.
        store->SetClock([] { return std::time_t(1700000000); });
        return store;
    }

    // Returns empty bytes when there is no key. It reads through the flaky backend, so failGet has
    // to be off again before a test calls it to check the key.
    Bytes FileKey()
    {
        auto key = backend.Get(kAccount);
        return key ? *key : Bytes{};
    }

    // Opens secrets.json with the keychain's key: the outer document and the decrypted payload.
    Poco::JSON::Object::Ptr DecryptFile(Poco::JSON::Object::Ptr* outer = nullptr)
    {
        Poco::JSON::Object::Ptr top = ParseObject(vt_test::ReadFile(path));
        if (outer)
            *outer = top;
        auto sealed = vt_chatgpt::Base64DecodeAnyAlphabet(top->getValue<std::string>("data"));
        EXPECT_TRUE(sealed);
        // Opening succeeds only with the same key and the same associated data that sealed the
        // payload; GCM rejects anything else instead of returning garbage.
        auto plain = vt_secrets::Open(FileKey(), *sealed, kAad);
        EXPECT_TRUE(plain) << "payload does not open with the keychain's key";
        // Null tells the caller that decryption failed, so tests assert on the result before
        // reaching into it.
        return plain ? ParseObject(*plain) : nullptr;
    }

    // Writes secrets.json sealed under `key` with `payload`, data encoded by `encode`.
    void WriteSealed(const Bytes& key, const std::string& payload,
                     const std::function<std::string(const std::vector<unsigned char>&)>& encode)
    {
        // The key is passed in and not taken from the keychain, so a case can write a file its
        // keychain cannot open. The encode step sees the sealed bytes last, which lets a case
        // damage them before they are written.
        auto sealed = vt_secrets::Seal(key, payload, kAad);
        ASSERT_TRUE(sealed);
        vt_test::WriteFile(path, "{\"version\":2,\"protection\":\"keychain-aes256gcm\",\"data\":\"" +
                                     encode(*sealed) + "\"}");
    }
};

std::string Url(const std::vector<unsigned char>& b) { return vt_chatgpt::Base64UrlEncode(b.data(), b.size()); }

}  // namespace

TEST_F(SecretsStoreTest, FirstSaveCreatesKeyAndEncryptedFile)
{
    auto store = NewStore();
    ASSERT_TRUE(store->Load());
    EXPECT_TRUE(store->ListConnections().empty());
    store->SetSecret("openai", "api_key", "sk-first-9d2c");
    store->SetSecretEnvRef("github", "token", "$env:GH_TOKEN");
    // A quote, a backslash and a line break would each corrupt the JSON payload if names or values
    // were joined in unescaped.
    store->SetSecret("a\"b", "k\\1", "line\nbreak");
    ASSERT_TRUE(store->Save());

    EXPECT_EQ(FileKey().size(), 32u);
    EXPECT_EQ(ModeOfSecretsStore(path), 0600u);
    EXPECT_EQ(FolderEntries(dir), std::vector<std::string>{"secrets.json"});  // no staging file left

    std::string text = vt_test::ReadFile(path);
    EXPECT_EQ(text.find("sk-first"), std::string::npos);
    // The search strings contain the space after each colon, so they match the store's own layout
    // and not the compact text WriteSealed produces. The positions are then compared to fix the
    // order of the fields.
    size_t v = text.find("\"version\": 2"), p = text.find("\"protection\": \"keychain-aes256gcm\""),
           n = text.find("\"note\": "), d = text.find("\"data\": \"");
    ASSERT_NE(v, std::string::npos);
    ASSERT_NE(p, std::string::npos);
    ASSERT_NE(n, std::string::npos);
    ASSERT_NE(d, std::string::npos);
    EXPECT_TRUE(v < p && p < n && n < d) << text;

    Poco::JSON::Object::Ptr outer;
    Poco::JSON::Object::Ptr payload = DecryptFile(&outer);
    ASSERT_TRUE(payload);
    std::string data = outer->getValue<std::string>("data");
    EXPECT_EQ(data.find_first_of("+/="), std::string::npos) << "data must be base64url without padding";
    auto sealed = vt_chatgpt::Base64DecodeAnyAlphabet(data);
    // GCM ciphertext is as long as its plaintext, so sealing adds a constant 28 bytes: a 12-byte
    // nonce and a 16-byte tag. A payload of 100 bytes therefore gives 140 - 12 = 128 sealed bytes.
    EXPECT_EQ(sealed->size(), 12 + vt_secrets::Open(FileKey(), *sealed, kAad)->size() + 16);

    // The payload carries a version of its own, 1, separate from the 2 in the outer document.
    EXPECT_EQ(payload->getValue<int>("version"), 1);
    auto providers = payload->getObject("providers");
    EXPECT_EQ(providers->getObject("openai")->getValue<std::string>("api_key"), "sk-first-9d2c");
    // A reference is stored as an object with a "$env" member while a literal is a plain string,
    // which is how a reload tells them apart. The "$env:" typed by the user is stripped before
    // storing.
    EXPECT_EQ(providers->getObject("github")->getObject("token")->getValue<std::string>("$env"), "GH_TOKEN");
    EXPECT_EQ(providers->getObject("a\"b")->getValue<std::string>("k\\1"), "line\nbreak");

    // A second store over the same path and keychain proves the values came back from the file and
    // not from the first store's memory.
    auto again = NewStore();
    ASSERT_TRUE(again->Load());
    EXPECT_EQ(again->GetSecret("openai", "api_key"), "sk-first-9d2c");
    EXPECT_EQ(again->GetSecret("a\"b", "k\\1"), "line\nbreak");
    SecretsStore::SecretEntry entry;
    ASSERT_TRUE(again->TryGetSecretEntry("github", "token", entry));
    // Kind 1 marks an environment reference, and value is then the variable's name, not its
    // content.
    EXPECT_EQ(entry.kind, 1);
    EXPECT_EQ(entry.value, "GH_TOKEN");
}

TEST_F(SecretsStoreTest, EmptyFileLoadsEmptyAndIsLeftAlone)
{
    vt_test::WriteFile(path, "");
    auto store = NewStore();
    EXPECT_TRUE(store->Load());
    EXPECT_FALSE(store->LoadFailed());
    EXPECT_EQ(vt_test::ReadFile(path), "");
    // Loading an empty file creates no key; one is made only when there is something to save.
    EXPECT_TRUE(FileKey().empty());
}

TEST_F(SecretsStoreTest, LegacyPlaintextIsMigratedAndOtherValuesSurvive)
{
    vt_test::WriteFile(path, R"({"providers":{"openai":{"api_key":"sk-legacy-51","limit":42}}})");
    ::chmod(path.c_str(), 0644);
    auto store = NewStore();
    // No Save is called before the file is read back below: Load itself rewrites a plaintext file
    // in encrypted form and narrows its mode from 0644.
    ASSERT_TRUE(store->Load());
    EXPECT_EQ(store->GetSecret("openai", "api_key"), "sk-legacy-51");

    std::string text = vt_test::ReadFile(path);
    EXPECT_NE(text.find("\"data\""), std::string::npos);
    EXPECT_EQ(text.find("sk-legacy"), std::string::npos);
    EXPECT_EQ(ModeOfSecretsStore(path), 0600u);

    // A value of neither form counts as present but yields nothing, and is kept as it was.
    EXPECT_TRUE(store->HasSecret("openai", "limit"));
    EXPECT_EQ(store->GetSecret("openai", "limit"), "");
    SecretsStore::SecretEntry entry;
    EXPECT_FALSE(store->TryGetSecretEntry("openai", "limit", entry));
    ASSERT_TRUE(store->Save());
    auto payload = DecryptFile();
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->getObject("providers")->getObject("openai")->getValue<int>("limit"), 42);
}

TEST_F(SecretsStoreTest, LegacyPlaintextWithoutProvidersStaysUnchanged)
{
    const std::string legacy = R"({"providers":{}})";
    vt_test::WriteFile(path, legacy);
    auto store = NewStore();
    ASSERT_TRUE(store->Load());
    // With no provider there is nothing to protect, so the migration leaves the plaintext file
    // byte for byte as it was.
    EXPECT_EQ(vt_test::ReadFile(path), legacy);
}

TEST_F(SecretsStoreTest, DataWithPaddingOrStandardAlphabetIsAccepted)
{
    Bytes key(32, 7);
    backend.Set(kAccount, key);
    std::string payload = R"({"providers":{"p":{"k":"padded"}}})";
    // Sealing adds 28 bytes and base64 needs padding unless the total divides by 3. Here the
    // payload is 34 bytes, 28 + 34 = 62 leaves a remainder of 2, and no space is added; the check
    // matters if the payload is ever edited.
    if ((28 + payload.size()) % 3 == 0)
        payload += ' ';  // a length that needs padding in the standard form
    std::vector<unsigned char> sealed;
    // The loop counts on each Seal of the same payload giving different bytes, as a fresh nonce
    // does. The limit of 100 keeps it from running forever, and the assertion after it catches
    // that case.
    for (int i = 0; i < 100 && Url(sealed).find_first_of("-_") == std::string::npos; ++i)
        sealed = *vt_secrets::Seal(key, payload, kAad);  // until the data uses the two differing letters
    std::string standard = Url(sealed);
    ASSERT_NE(standard.find_first_of("-_"), std::string::npos);
    for (char& c : standard)
        c = c == '-' ? '+' : c == '_' ? '/' : c;
    // The 62 sealed bytes encode to 83 characters, so one "=" brings the length to 84.
    while (standard.size() % 4)
        standard += '=';
    // Version and protection are left out: the presence of "data" is enough for the file to be
    // read as encrypted.
    vt_test::WriteFile(path, "{\"data\":\"" + standard + "\"}");

    auto store = NewStore();
    ASSERT_TRUE(store->Load()) << store->LoadError();
    EXPECT_EQ(store->GetSecret("p", "k"), "padded");
}

struct UnreadableCase {
    const char* name;
    // Puts the file and the keychain into the broken state. It runs before the store is created,
    // so Load is the first to meet the damage.
    std::function<void(SecretsStoreTest&)> plant;
    const char* error;  // empty: the decryption error
};

// GoogleTest finds this overload through the argument's type and uses the name in its messages;
// without it a case would be printed as raw bytes.
void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.name; }

class UnreadableFileTest : public SecretsStoreTest, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableFileTest, IsBackedUpAndSavingStaysOffUntilReset)
{
    GetParam().plant(*this);
    const std::string original = vt_test::ReadFile(path);
    // Taken before the load, so that a key replaced at any later point in the test is noticed.
    const Bytes keyBefore = FileKey();

    auto store = NewStore();
    // An entry already in memory must not outlive a failed load, or it would be listed as though
    // it came from the file.
    store->SetSecret("stale", "k", "v");
    EXPECT_FALSE(store->Load());
    EXPECT_TRUE(store->LoadFailed());
    EXPECT_TRUE(store->ListConnections().empty());
    std::string expected = GetParam().error;
    if (expected.empty()) {
        // Wrong key, missing key and damaged data all share this one message, so only its wording
        // is checked. The other cases have an exact text of their own.
        EXPECT_NE(store->LoadError().find("cannot be decrypted"), std::string::npos) << store->LoadError();
    } else {
        EXPECT_EQ(store->LoadError(), expected);
    }
    // Said in words by the program at start-up, not in a box of the toolkit's.
    EXPECT_EQ(store->LoadProblemText(), "Vantorell could not read its saved keys file " + path + ": " +
                                            store->LoadError() +
                                            ". No saved key is used this session, and none is saved over the file. A "
                                            "copy of the file as it was is kept at " + store->BackupPath() + ".");
    EXPECT_FALSE(log.Contains("Vantorell could not read its saved keys file"));

    const std::string backup = path + ".unreadable-" +
                               [] {
                                   // The same instant as the fixture's clock, formatted in local
                                   // time, so the expected name follows the time zone of the
                                   // machine running the test.
                                   std::time_t t = 1700000000;
                                   std::tm tm{};
                                   localtime_r(&t, &tm);
                                   char s[32];
                                   std::strftime(s, sizeof s, "%Y%m%d-%H%M%S", &tm);
                                   return std::string(s);
                               }() +
                               ".bak";
    EXPECT_EQ(store->BackupPath(), backup);
    EXPECT_EQ(vt_test::ReadFile(backup), original);
    // The backup may be a copy of a plaintext file with readable keys, so it has to be as private
    // as the original.
    EXPECT_EQ(ModeOfSecretsStore(backup), 0600u);

    store->SetSecret("new", "k", "sk-new-1");
    // After a failed load the store accepts changes in memory but refuses to write, because a save
    // would overwrite keys that might still be recovered.
    EXPECT_FALSE(store->Save());
    EXPECT_EQ(vt_test::ReadFile(path), original);

    // The reset clears the failure and its text but keeps the backup path and the entries set
    // since the load: "new", set before this call, is what the next save writes. It also permits a
    // new key where the old one is missing, which the store otherwise refuses while an encrypted
    // file exists.
    store->ResetAfterFailedLoad();
    EXPECT_FALSE(store->LoadFailed());
    EXPECT_EQ(store->LoadError(), "");
    EXPECT_EQ(store->BackupPath(), backup);
    ASSERT_TRUE(store->Save());
    // A 32-byte key is kept even when it did not open the file, as in WrongKey. With no key, or
    // one of 31 bytes, the save has to store a usable one, which DecryptFile then proves by
    // opening the result.
    if (keyBefore.size() == 32) {
        EXPECT_EQ(FileKey(), keyBefore) << "a usable key is reused, not replaced";
    }
    auto payload = DecryptFile();
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->getObject("providers")->getObject("new")->getValue<std::string>("k"), "sk-new-1");
    EXPECT_EQ(vt_test::ReadFile(backup), original);
}

// The last argument turns each case's name into part of the test name, so names must be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableFileTest,
    ::testing::Values(
        UnreadableCase{"ShortData",
                       [](SecretsStoreTest& t) {
                           t.backend.Set(kAccount, Bytes(32, 1));
                           // 27 bytes is one short of the 28 that sealing adds even to an empty
                           // payload, so no valid data can be this short.
                           vt_test::WriteFile(t.path, R"({"data":")" + Url(Bytes(27, 5)) + "\"}");
                       },
                       ""},
        UnreadableCase{"WrongKey",
                       [](SecretsStoreTest& t) {
                           t.backend.Set(kAccount, Bytes(32, 1));
                           // The key is well formed but differs from the one in the keychain, so
                           // authentication fails.
                           t.WriteSealed(Bytes(32, 2), R"({"providers":{}})", Url);
                       },
                       ""},
        UnreadableCase{"MissingKey",
                       [](SecretsStoreTest& t) { t.WriteSealed(Bytes(32, 2), R"({"providers":{}})", Url); }, ""},
        UnreadableCase{"KeyOfWrongLength",
                       [](SecretsStoreTest& t) {
                           // One byte short, with the same byte value as the sealing key, so the
                           // length is the only thing wrong.
                           t.backend.Set(kAccount, Bytes(31, 2));
                           t.WriteSealed(Bytes(32, 2), R"({"providers":{}})", Url);
                       },
                       ""},
        UnreadableCase{"BadTag",
                       [](SecretsStoreTest& t) {
                           Bytes key(32, 3);
                           t.backend.Set(kAccount, key);
                           t.WriteSealed(key, R"({"providers":{"p":{"k":"v"}}})", [](std::vector<unsigned char> b) {
                               // Flipping a single bit of the last byte, which belongs to the tag,
                               // must be enough to reject data that is otherwise sealed with the
                               // right key.
                               b.back() ^= 0x01;
                               return Url(b);
                           });
                       },
                       ""},
        UnreadableCase{"BadBase64", [](SecretsStoreTest& t) { vt_test::WriteFile(t.path, R"({"data":"ab$cd"})"); },
                       ""},
        UnreadableCase{"NotJson", [](SecretsStoreTest& t) { vt_test::WriteFile(t.path, "{\"providers\": "); },
                       "secrets.json could not be parsed (JSON Exception)"},
        UnreadableCase{"TopIsArray", [](SecretsStoreTest& t) { vt_test::WriteFile(t.path, "[1,2]"); },
                       "secrets.json is not a JSON object"},
        UnreadableCase{"DecryptsToArray",
                       [](SecretsStoreTest& t) {
                           Bytes key(32, 4);
                           t.backend.Set(kAccount, key);
                           // Key and seal are good here, so the load gets past decryption and
                           // fails on the shape of the payload, with a different message.
                           t.WriteSealed(key, "[]", Url);
                       },
                       "secrets.json decrypted to a non-object"},
        UnreadableCase{"ProvidersNotObject",
                       [](SecretsStoreTest& t) { vt_test::WriteFile(t.path, R"({"providers":[]})"); },
                       "secrets.json has a malformed \"providers\" section"},
        UnreadableCase{"ProviderNotObject",
                       [](SecretsStoreTest& t) {
                           // One malformed provider fails the whole load; "good" is not kept
                           // either, since the test expects an empty listing. The error names the
                           // provider but not its value.
                           vt_test::WriteFile(t.path, R"({"providers":{"good":{"k":"v"},"openai":"sk-x"}})");
                       },
                       "secrets.json has a malformed entry for \"openai\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SecretsStoreTest, TwoFailedLoadsInOneSecondKeepTwoBackups)
{
    vt_test::WriteFile(path, "not json");
    auto store = NewStore();
    EXPECT_FALSE(store->Load());
    std::string first = store->BackupPath();
    EXPECT_FALSE(store->Load());
    std::string second = store->BackupPath();
    ASSERT_FALSE(first.empty());
    // Dropping the four characters of ".bak" and adding "-1.bak" turns "T.bak" into "T-1.bak". The
    // counter is needed because both loads carry the same time stamp, and the second copy would
    // otherwise land on the first.
    EXPECT_EQ(second, first.substr(0, first.size() - 4) + "-1.bak");
    EXPECT_EQ(vt_test::ReadFile(second), "not json");
}

// A keychain that fails to answer for a moment must not cost the user every stored key: the
// key that opens the existing file is never replaced by a fresh one.
TEST_F(SecretsStoreTest, KeyReadFailureDoesNotReplaceTheKeyOfAnEncryptedFile)
{
    auto store = NewStore();
    ASSERT_TRUE(store->Load());
    store->SetSecret("openai", "api_key", "sk-keep-me");
    ASSERT_TRUE(store->Save());
    const Bytes key = FileKey();
    const std::string before = vt_test::ReadFile(path);

    backend.failGet = true;
    // The change stays in the store's memory when the save is refused, so nothing has to be typed
    // again.
    store->SetSecret("openai", "other", "x");
    EXPECT_FALSE(store->Save());
    EXPECT_TRUE(log.Contains("secrets.json was not written"));
    backend.failGet = false;
    EXPECT_EQ(FileKey(), key);
    EXPECT_EQ(vt_test::ReadFile(path), before);

    // The same store saves as soon as the keychain answers. Unlike a failed load, a failed key
    // read needs no reset.
    ASSERT_TRUE(store->Save());
    auto payload = DecryptFile();
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->getObject("providers")->getObject("openai")->getValue<std::string>("api_key"),
              "sk-keep-me");
}

TEST_F(SecretsStoreTest, EncryptionOrWriteFailureLeavesTheFileAlone)
{
    auto store = NewStore();
    ASSERT_TRUE(store->Load());
    store->SetSecret("p", "k", "v");
    backend.failSet = true;  // no key can be stored: nothing may be written
    // A file sealed under a key that could not be stored could never be opened again, so the save
    // stops before writing.
    EXPECT_FALSE(store->Save());
    EXPECT_TRUE(log.Contains("SecretsStore: encryption failed; secrets.json was not written."));
    EXPECT_FALSE(fs::exists(path));
    backend.failSet = false;

    SecretsStore lost(dir + "/missing-folder/secrets.json", backend);
    // A file that does not exist is an ordinary first start, even when its folder is missing too.
    // Only the save fails, as it does not create the folder.
    ASSERT_TRUE(lost.Load());
    lost.SetSecret("p", "k", "v");
    size_t linesBefore = log.lines.size();
    EXPECT_FALSE(lost.Save());
    EXPECT_EQ(log.lines.size(), linesBefore) << "a write failure is reported by the result only";
}

TEST_F(SecretsStoreTest, ValueFormsAreNormalised)
{
    auto store = NewStore();
    // Outer blanks go first, then one matching pair of quotes, then the blanks inside: "' spaced
    // '" becomes "spaced". Mismatched quotes and a lone quote stay, and so do control characters
    // such as \x01.
    struct {
        const char* typed;
        const char* stored;
    } literals[] = {
        {"  'sk-abc'  ", "sk-abc"},      {" \"sk-abc\"\t", "sk-abc"}, {"'sk-abc\"", "'sk-abc\""},
        {"' spaced '", "spaced"},        {"'", "'"},                  {"\x01sk\x01", "\x01sk\x01"},
    };
    for (const auto& c : literals) {
        store->SetSecret("p", "k", c.typed);
        EXPECT_EQ(store->GetSecret("p", "k"), c.stored) << c.typed;
    }

    // All these spellings name the same variable: the prefix is accepted with or without "$" and
    // in any case, a pair of percent signs or quotes is removed, and blanks around the name are
    // trimmed.
    for (const char* name : {"$env:OPENAI_KEY", "ENV:OPENAI_KEY", "%OPENAI_KEY%", "\"OPENAI_KEY\"", " $ENV: OPENAI_KEY"}) {
        store->SetSecretEnvRef("p", "k", name);
        SecretsStore::SecretEntry entry;
        ASSERT_TRUE(store->TryGetSecretEntry("p", "k", entry)) << name;
        EXPECT_EQ(entry.kind, 1);
        EXPECT_EQ(entry.value, "OPENAI_KEY") << name;
        EXPECT_EQ(store->ListConnections().at(0).display, "$env:OPENAI_KEY");
    }
    // A "$" is stripped only as part of the "$env:" prefix, so this name is left whole.
    EXPECT_EQ(vt_secrets::NormalizeEnvRefName("$Home"), "$Home");

    ::setenv("OPENAI_KEY", "sk-from-env", 1);
    // The variable is looked up on every call and nothing is cached: changing the environment
    // changes the result, and an unset variable yields an empty string.
    EXPECT_EQ(store->GetSecret("p", "k"), "sk-from-env");
    ::unsetenv("OPENAI_KEY");
    EXPECT_EQ(store->GetSecret("p", "k"), "");

    store->SetSecretEnvRef("p", "k", "$env:  ");
    // Filled with junk so that the test can see the failing call reset both fields.
    SecretsStore::SecretEntry entry{1, "junk"};
    EXPECT_FALSE(store->TryGetSecretEntry("p", "k", entry));
    EXPECT_EQ(entry.kind, 0);
    EXPECT_EQ(entry.value, "");
    // The prefix with only blanks after it leaves an empty name. The key still counts as present,
    // but it is listed as a masked literal because there is no variable to show.
    EXPECT_TRUE(store->HasSecret("p", "k"));
    auto rows = store->ListConnections();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows[0].isEnvRef);
    EXPECT_EQ(rows[0].display, kBullets);
}

TEST_F(SecretsStoreTest, ListingAndRemoval)
{
    auto store = NewStore();
    store->SetSecret("openai", "api_key", "sk-1");
    store->SetSecretEnvRef("Zeta", "token", "ZT");
    store->SetSecret("anthropic", "b", "x");
    store->SetSecret("anthropic", "a", "y");
    auto rows = store->ListConnections();
    std::vector<std::string> order;
    for (const auto& r : rows)
        order.push_back(r.provider + "." + r.key + "=" + r.display + (r.isEnvRef ? "!" : ""));
    // Providers and their keys are sorted by byte value, not by insertion, so capital "Z" comes
    // before "a". The "!" is this test's own mark for an environment reference.
    EXPECT_EQ(order, (std::vector<std::string>{"Zeta.token=$env:ZT!", std::string("anthropic.a=") + kBullets,
                                               std::string("anthropic.b=") + kBullets,
                                               std::string("openai.api_key=") + kBullets}));

    store->RemoveSecret("openai", "api_key");
    store->RemoveSecret("openai", "never");
    EXPECT_FALSE(store->HasSecret("openai", "api_key"));
    ASSERT_TRUE(store->Save());
    auto payload = DecryptFile();
    ASSERT_TRUE(payload);
    // api_key was the provider's last key, so the provider disappears from the file as well and
    // leaves no empty object behind.
    EXPECT_FALSE(payload->getObject("providers")->has("openai"));
    EXPECT_TRUE(payload->getObject("providers")->has("anthropic"));
}

TEST_F(SecretsStoreTest, EnvironmentSnapshotForChildProcesses)
{
    auto store = NewStore();
    store->SetSecret("open-ai", "api key", "sk-oa");
    store->SetSecret("my-app", "token", "first");
    // "my-app" and "my_app" both become MY_APP. "-" sorts before "_", so my-app is met first and
    // keeps the variable; the later one is skipped with a warning.
    store->SetSecret("my_app", "token", "second");
    store->SetSecret("---", "token", "no-provider-name");
    store->SetSecret("svc", "empty", "");
    store->SetSecretEnvRef("svc", "from_env", "VT_TEST_SVC");
    store->SetSecretEnvRef("svc", "unset", "VT_TEST_UNSET");
    ::setenv("VT_TEST_SVC", "env-value", 1);
    ::unsetenv("VT_TEST_UNSET");

    std::vector<std::string> got;
    for (const auto& e : store->BuildEnvInjectionSnapshot())
        got.push_back(e.provider + "|" + e.envName + "|" + e.value);
    // The other entries yield nothing: "---" leaves no usable provider name, "empty" has no value
    // and "unset" refers to a variable that does not exist. What remains is in provider order.
    EXPECT_EQ(got, (std::vector<std::string>{"my-app|MY_APP_TOKEN|first", "open-ai|OPEN_AI_API_KEY|sk-oa",
                                             "svc|SVC_FROM_ENV|env-value"}));
    EXPECT_TRUE(log.Contains("SecretsStore: duplicate injected env var 'MY_APP_TOKEN' from my_app.token skipped."));

    // Letters are upper-cased, each run of other characters becomes one underscore, and
    // underscores at the ends are dropped: "__a--b__" gives "A_B". Only ASCII letters and digits
    // count, so "é" gives an empty name. A leading digit is kept.
    struct {
        const char* in;
        const char* out;
    } names[] = {{"__a--b__", "A_B"}, {"x", "X"}, {"9lives", "9LIVES"}, {"é", ""}, {"a.b.c", "A_B_C"}};
    for (const auto& n : names)
        EXPECT_EQ(vt_secrets::EnvNameComponent(n.in), n.out) << n.in;
}

TEST_F(SecretsStoreTest, SecretMaterialNeverReachesTheLog)
{
    const std::string planted = "sk-PLANTED-7f3a9c";
    {
        auto store = NewStore();
        ASSERT_TRUE(store->Load());
        // The two names clash as environment variables, so the snapshot below has to log a warning
        // about entries that hold the planted value.
        store->SetSecret("dup-a", "k", planted);
        store->SetSecret("dup_a", "k", planted);
        ASSERT_TRUE(store->Save());
        store->BuildEnvInjectionSnapshot();
        for (const auto& row : store->ListConnections())
            EXPECT_EQ(row.display.find(planted), std::string::npos);
        backend.failGet = true;
        EXPECT_FALSE(store->Save());
        backend.failGet = false;
    }
    // A plaintext file that cannot be parsed, and one whose entry is malformed.
    const std::string truncated = "{\"providers\":{\"p\":{\"k\":\"" + planted + "\"";
    const std::string malformed = "{\"providers\":{\"p\":\"" + planted + "\"}}";
    // Both texts make the load fail at a point where an error message could easily quote the
    // file's content.
    for (const std::string& text : {truncated, malformed}) {
        vt_test::WriteFile(path, text);
        auto store = NewStore();
        EXPECT_FALSE(store->Load());
    }
    // With the old key still stored, the migration could seal the file without writing to the
    // keychain, and failSet would have no effect.
    backend.Delete(kAccount);
    vt_test::WriteFile(path, "{\"providers\":{\"p\":{\"k\":\"" + planted + "\"}}}");
    backend.failSet = true;  // the migration's re-save fails
    auto store = NewStore();
    // The load still succeeds: the plaintext values were read, and only the encrypted re-save
    // failed.
    EXPECT_TRUE(store->Load());
    EXPECT_TRUE(log.Contains("SecretsStore: could not re-save secrets.json encrypted; it remains plaintext for now."));

    // Without any captured line the loop below would pass without checking anything.
    ASSERT_FALSE(log.lines.empty());
    for (const auto& line : log.lines)
        EXPECT_EQ(line.find(planted), std::string::npos) << line;
}

TEST(SecretsFilePath, LivesInTheLocalDataFolder)
{
    vt_app_test::UseVantorellIdentity();
    std::string p = SecretsStore::GetSecretsFilePath();
    EXPECT_EQ(fs::path(p).filename(), "secrets.json");
    EXPECT_TRUE(fs::is_directory(fs::path(p).parent_path()));
    // rfind with position 0 looks only at the start of the string, so this tests that the path
    // begins with the test's home folder.
    EXPECT_EQ(p.rfind(vt_test::HomeDir(), 0), 0u) << p;
}

TEST(Base64Url, EncodesAndDecodesBothAlphabets)
{
    // The first cases cover one, two and three input bytes. The last two reach the characters that
    // differ between the alphabets: FB FF splits into the values 62, 63 and 60, giving "-_8", and
    // FB EF BE into four times 62, giving "----".
    struct {
        std::string bytes;
        const char* url;
    } cases[] = {{"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"\xfb\xff", "-_8"}, {"\xfb\xef\xbe", "----"}};
    for (const auto& c : cases) {
        EXPECT_EQ(vt_chatgpt::Base64UrlEncode(c.bytes), c.url);
        auto back = vt_chatgpt::Base64DecodeAnyAlphabet(c.url);
        ASSERT_TRUE(back);
        EXPECT_EQ(std::string(back->begin(), back->end()), c.bytes);
    }
    EXPECT_EQ(*vt_chatgpt::Base64DecodeAnyAlphabet("+/8="), *vt_chatgpt::Base64DecodeAnyAlphabet("-_8"));
    EXPECT_TRUE(vt_chatgpt::Base64DecodeAnyAlphabet("Zg==junk"));  // "=" ends the data
    // Four characters make three whole bytes; a fifth carries only 6 bits, too few for another
    // byte, so the input is refused.
    EXPECT_FALSE(vt_chatgpt::Base64DecodeAnyAlphabet("Zm9vY"));    // a lone final character
    // Blanks are not skipped but make the whole input invalid.
    EXPECT_FALSE(vt_chatgpt::Base64DecodeAnyAlphabet("Zm 9v"));
}

TEST_F(SecretsStoreTest, TheAddressesAKeyMayGoToAreKeptWithItAndGoWithIt)
{
    auto store = NewStore();
    store->SetSecret("lab", "api_key", "sk-lab");
    store->SetSecret("old", "api_key", "sk-old");
    store->SetKeyHosts("lab", "api_key", {"lab.example:443", "127.0.0.1:8080"});
    ASSERT_TRUE(store->Save());
    auto payload = DecryptFile();
    ASSERT_TRUE(payload);
    // The value is still a plain string in the payload, so storing addresses does not change the
    // form in which a key is read.
    EXPECT_EQ(payload->getObject("providers")->getObject("lab")->getValue<std::string>("api_key"), "sk-lab");

    auto again = NewStore();
    ASSERT_TRUE(again->Load());
    EXPECT_EQ(again->KeyHosts("lab", "api_key"), (std::vector<std::string>{"lab.example:443", "127.0.0.1:8080"}));
    // The URL is reduced to host and port before comparing: the case of the host and the path do
    // not matter, and https without a port means 443, which is on the list.
    EXPECT_TRUE(again->MaySendKeyTo("lab", "api_key", "https://LAB.example/v1"));
    // The host is the same but plain http means port 80, which is not listed, so the key would not
    // go out unencrypted.
    EXPECT_FALSE(again->MaySendKeyTo("lab", "api_key", "http://lab.example"));
    EXPECT_FALSE(again->MaySendKeyTo("lab", "api_key", "not a url"));
    EXPECT_TRUE(again->MaySendKeyTo("old", "api_key", "https://anywhere.example"));  // stored before addresses

    // Replacing the value keeps the addresses; removing the key drops them, and a key saved
    // again under the name starts with none.
    again->SetSecret("lab", "api_key", "sk-lab-2");
    EXPECT_EQ(again->KeyHosts("lab", "api_key").size(), 2u);
    again->RemoveSecret("lab", "api_key");
    again->SetSecret("lab", "api_key", "sk-lab-3");
    EXPECT_TRUE(again->KeyHosts("lab", "api_key").empty());
}
