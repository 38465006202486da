// The ChatGPT-plan account file: what is read, what is dropped, what is never stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include <Poco/JSON/Parser.h>

#include "inference/chatgpt_auth.h"
#include "inference/chatgpt_errors.h"
#include "inference/chatgpt_store.h"
#include "tests/inference/auth_stand_in.h"
#include "tests/inference/log_capture.h"
#include "tests/support/test_env.h"

namespace {

// Every case of the program starts with no account store built, as a fresh process does.
[[maybe_unused]] const bool kNoStoreYet = vt_test::ResetBeforeEachTest([] { vt_chatgpt::Auth::Get().Forget(); });

using vt_chatgpt::Auth;

// These cases pin down how the account file becomes in-memory records and goes back to disk. Init
// builds the single store behind Auth::Get() and loads the file; Accounts and FindAccount then
// answer with summaries made from those records. Other cases skip the singleton and run LoadLocked
// or SaveLocked on an AuthImpl of their own, so a path can be tried without Init. Tokens live in
// memory only: a load leaves them empty and a save writes their fields as empty strings. The
// singleton is shared by the whole program, so each case relies on the Forget call that runs
// before it.
TEST(ChatGptAccounts, OptIntReadsLeniently)
{
    // The values sit at the edges of the conversion: fractions lose their decimals toward zero
    // (12.9 gives 12, -3.7 gives -3), and text counts only when it is all digits and fits. "-5"
    // and " 12" therefore give the fallback, as do the 25-digit text and 18446744073709551615,
    // which is above the int64_t maximum.
    const auto object = vt_chatgpt::ParseObject(R"({
        "int": 42, "neg": -7, "digits": "1234", "minus": "-5", "frac": 12.9, "negfrac": -3.7,
        "yes": true, "no": false, "long": "1234567890123456789012345", "space": " 12", "empty": "",
        "null": null, "obj": {}, "arr": [1], "huge": 1e30, "u64": 18446744073709551615})");
    ASSERT_TRUE(object);
    // The fallback 99 appears nowhere in the input, so a 99 in this table can only mean that the
    // value was refused.
    const struct {
        const char* key;
        int64_t expected;
    } cases[] = {
        {"int", 42}, {"neg", -7}, {"digits", 1234}, {"minus", 99}, {"frac", 12}, {"negfrac", -3},
        {"yes", 1}, {"no", 0}, {"long", 99}, {"space", 99}, {"empty", 99}, {"null", 99},
        {"obj", 99}, {"arr", 99}, {"huge", 99}, {"u64", 99}, {"missing", 99},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vt_chatgpt::OptInt(object, c.key, 99), c.expected) << c.key;
    // A null object acts like a missing key, so callers may pass on a failed parse without
    // checking it first.
    EXPECT_EQ(vt_chatgpt::OptInt(nullptr, "int", 5), 5);
}

TEST(ChatGptAccounts, HasScopeMatchesWholeEntries)
{
    // Spaces separate the entries, and repeated, leading or trailing ones do no harm. A comma is
    // no separator: "openid,chatgpt.tokens.use.direct" is one entry that equals nothing.
    EXPECT_TRUE(vt_chatgpt::HasScope("openid  chatgpt.tokens.use.direct", vt_chatgpt::kPlanUseScope));
    EXPECT_TRUE(vt_chatgpt::HasScope("  chatgpt.tokens.use.direct  ", vt_chatgpt::kPlanUseScope));
    // A plain substring search would accept this one, because the wanted scope is its prefix.
    EXPECT_FALSE(vt_chatgpt::HasScope("chatgpt.tokens.use.directx", vt_chatgpt::kPlanUseScope));
    EXPECT_FALSE(vt_chatgpt::HasScope("CHATGPT.TOKENS.USE.DIRECT", vt_chatgpt::kPlanUseScope));
    EXPECT_FALSE(vt_chatgpt::HasScope("openid,chatgpt.tokens.use.direct", vt_chatgpt::kPlanUseScope));
    EXPECT_FALSE(vt_chatgpt::HasScope("", vt_chatgpt::kPlanUseScope));
}

TEST(ChatGptAccounts, PlaceholderIdIsTwentyLowercaseLettersOrUnderscores)
{
    const std::string id = vt_chatgpt::kPlaceholderClientId;
    // ASSERT rather than EXPECT, so the character loop runs only on an id of the right length.
    ASSERT_EQ(id.size(), 20u);
    for (char c : id)
        EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '_') << id;
}

TEST(ChatGptAccounts, FileTableIsReadWithCoercionsAndTokensNeverLoaded)
{
    const std::string dir = vt_test::MakeTempDir("accounts");
    // Eight entries go in and three come out. The number, the text, the object without client_id,
    // the one with an empty client_id and the pending_registration one are dropped; acct-a, acct-b
    // and the second acct-a stay in file order. One bad entry must not cost the user the rest of
    // the list.
    ASSERT_TRUE(vt_test::WriteFile(dir + "/chatgpt_accounts.json", R"({
      "version": 1, "host_id": "host-7",
      "accounts": [
        5, "text", {"email": "no-id@example.com"},
        {"client_id": ""},
        {"client_id": "pending_registration", "email": "placeholder@example.com"},
        {"client_id": "acct-a", "email": "a@example.com", "name": "Ann", "subject": "sub-a",
         "scopes": "openid chatgpt.tokens.use.direct", "expires_at": "1700", "earliest_refresh_at": 12.9,
         "saved_at": true, "id_token_enc": "x", "access_token_enc": "y", "refresh_token_enc": "z",
         "unknown": "dropped"},
        {"client_id": "acct-b", "email": 17, "name": null, "scopes": "openid", "expires_at": "-5",
         "saved_at": "1234567890123456789012345"},
        {"client_id": "acct-a", "email": "second@example.com"}
      ]})"));
    // The folder already ends in a slash here, and the path checked below must still hold just one
    // before the file name.
    Auth::Get().Init(dir + "/");
    ASSERT_TRUE(Auth::Get().IsInitialized());
    const auto impl = Auth::Get().Impl();
    EXPECT_EQ(impl->path, dir + "/chatgpt_accounts.json");
    EXPECT_EQ(impl->host_id, "host-7");
    // Duplicates are kept on load, which is why the count is 3 and not 2. ASSERT guards the
    // indexing that follows.
    ASSERT_EQ(impl->records.size(), 3u);
    const auto& a = impl->records[0];
    EXPECT_EQ(a.client_id, "acct-a");
    EXPECT_EQ(a.subject, "sub-a");
    // Three source types end up as integers: the text "1700" gives 1700, the number 12.9 gives 12
    // and true gives 1.
    EXPECT_EQ(a.expires_at, 1700);
    EXPECT_EQ(a.earliest_refresh_at, 12);
    EXPECT_EQ(a.saved_at, 1);
    // The file had "x", "y" and "z" in the token fields, so empty members prove that the loader
    // ignores those fields rather than finding them blank.
    EXPECT_TRUE(a.id_token.empty() && a.access_token.empty() && a.refresh_token.empty());
    const auto& b = impl->records[1];
    // A number or null where text is expected reads as an empty string, and the record itself
    // survives.
    EXPECT_EQ(b.email, "");
    EXPECT_EQ(b.name, "");
    // Refused numbers fall back to 0 in a record: "-5" is not all digits, and the 25-digit
    // saved_at does not fit.
    EXPECT_EQ(b.expires_at, 0);
    EXPECT_EQ(b.saved_at, 0);

    const auto accounts = Auth::Get().Accounts();
    ASSERT_EQ(accounts.size(), 3u);
    EXPECT_EQ(accounts[0].account_id, "acct-a");
    EXPECT_EQ(accounts[0].email, "a@example.com");
    EXPECT_EQ(accounts[0].name, "Ann");
    // The flag follows the scopes text: acct-a lists chatgpt.tokens.use.direct and acct-b has only
    // openid.
    EXPECT_TRUE(accounts[0].plan_use_allowed);
    EXPECT_FALSE(accounts[1].plan_use_allowed);
    // With no tokens loaded, no account counts as signed in, whatever its expires_at says.
    for (const auto& summary : accounts)
        EXPECT_FALSE(summary.signed_in);

    vt_chatgpt::AccountSummary found;
    ASSERT_TRUE(Auth::Get().FindAccount("acct-a", found));
    EXPECT_EQ(found.email, "a@example.com");  // the first of two records with this id
    // A marker value shows that a failed lookup leaves the caller's summary as it was. The lookups
    // below fail on an empty id, on a different letter case and on the placeholder entry that the
    // load dropped.
    found.email = "untouched";
    EXPECT_FALSE(Auth::Get().FindAccount("", found));
    EXPECT_FALSE(Auth::Get().FindAccount("ACCT-A", found));
    EXPECT_FALSE(Auth::Get().FindAccount("pending_registration", found));
    EXPECT_EQ(found.email, "untouched");
}

TEST(ChatGptAccounts, SecondInitChangesNothingAndBackslashFolderGetsSlash)
{
    const std::string dir = vt_test::MakeTempDir("accounts");
    // The trailing backslash is replaced, not kept in front of an added slash.
    Auth::Get().Init(dir + "\\");
    EXPECT_EQ(Auth::Get().Impl()->path, dir + "/chatgpt_accounts.json");
    const auto first = Auth::Get().Impl();
    // A valid file waits in the second folder, so if the second Init read anything, the account
    // "late" would show up in the list.
    ASSERT_TRUE(vt_test::WriteFile(dir + "/other/chatgpt_accounts.json",
                                   R"({"accounts":[{"client_id":"late"}]})"));
    Auth::Get().Init(dir + "/other");
    // Compares the store object itself, not its contents: holders of the earlier pointer still
    // share state with Auth.
    EXPECT_EQ(Auth::Get().Impl(), first);
    EXPECT_TRUE(Auth::Get().Accounts().empty());
}

TEST(ChatGptAccounts, NotBuiltStoreAnswersEmpty)
{
    // Before Init the queries answer "nothing" instead of failing, so callers need not test
    // IsInitialized first.
    vt_chatgpt::AccountSummary summary;
    EXPECT_FALSE(Auth::Get().IsInitialized());
    EXPECT_TRUE(Auth::Get().Accounts().empty());
    EXPECT_FALSE(Auth::Get().FindAccount("acct-a", summary));
}

// The unreadable file is moved to a name of its own: copies kept earlier (an older version's
// ".unreadable.bak", one moved aside in the same second) are never replaced.
TEST(ChatGptAccounts, UnreadableFileIsMovedAsideAndStoreStartsEmpty)
{
    const std::string dir = vt_test::MakeTempDir("accounts");
    const std::string path = dir + "/chatgpt_accounts.json";
    // This name has ".unreadable.bak" without a hyphen. It stands for a copy that was there
    // before, and its text is checked again at the end.
    ASSERT_TRUE(vt_test::WriteFile(path + ".unreadable.bak", "older copy"));
    // The first text is broken JSON. The other two are valid JSON whose top level is not an
    // object, and they must be treated the same way.
    const std::vector<std::string> contents = {"{ not json", "[1, 2]", "\"text\""};
    for (const std::string& content : contents) {
        SCOPED_TRACE(content);
        ASSERT_TRUE(vt_test::WriteFile(path, content));
        // A new AuthImpl for each text keeps records from one round out of the next. It is local
        // to this thread, so LoadLocked is called without taking the mutex.
        auto impl = std::make_shared<vt_chatgpt::AuthImpl>();
        impl->path = path;
        vt_chatgpt::LoadLocked(*impl);
        EXPECT_TRUE(impl->records.empty());
        // The original name must be free again, otherwise the next save would overwrite content
        // that the user might still want to rescue.
        EXPECT_FALSE(std::ifstream(path).good());
    }
    std::vector<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        // The hyphen after "unreadable" keeps the older ".unreadable.bak" file out of this count.
        if (name.starts_with("chatgpt_accounts.json.unreadable-") && name.ends_with(".bak"))
            kept.push_back(vt_test::ReadFile(entry.path().string()));
    }
    // Directory order is unspecified and the new names don't tell which text they hold, so both
    // lists are sorted before comparing. Three equal entries mean that no move replaced an earlier
    // one.
    std::sort(kept.begin(), kept.end());
    std::vector<std::string> expected = contents;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(kept, expected);
    EXPECT_EQ(vt_test::ReadFile(path + ".unreadable.bak"), "older copy");
}

TEST(ChatGptAccounts, SaveWritesAccountDataInOrderAndTokensEmpty)
{
    const std::string dir = vt_test::MakeTempDir("accounts");
    // The file starts with a host_id, which must survive the save, and an "extra" field, which
    // must not.
    ASSERT_TRUE(vt_test::WriteFile(dir + "/chatgpt_accounts.json",
                                   R"({"host_id":"h","accounts":[{"client_id":"acct-a","extra":1}]})"));
    Auth::Get().Init(dir);
    auto impl = Auth::Get().Impl();
    vt_chatgpt::Record record;
    record.client_id = "acct-a";
    record.email = "a@example.com";
    record.scopes = vt_chatgpt::kPlanUseScope;
    record.access_token = "secret-access";
    record.refresh_token = "secret-refresh";
    record.id_token = "secret-id";
    record.expires_at = 5000;
    record.earliest_refresh_at = 4000;
    record.saved_at = 1000;
    // The seeded record carries the same client_id as the one from the file. The single record
    // read back at the end shows that it took that one's place.
    vt_test::SeedAccount(*impl, record);
    vt_chatgpt::AccountSummary summary;
    ASSERT_TRUE(Auth::Get().FindAccount("acct-a", summary));
    // Tokens held in memory make the account signed in, in contrast to accounts that have only
    // been loaded from the file.
    EXPECT_TRUE(summary.signed_in);
    {
        // The mutex guards the records, and SaveLocked expects its caller to hold it. The inner
        // block releases it before the file is checked.
        std::lock_guard<std::mutex> lock(impl->mutex);
        vt_chatgpt::SaveLocked(*impl);
    }
    const std::string text = vt_test::ReadFile(dir + "/chatgpt_accounts.json");
    // All three tokens start with "secret-", so one search covers them wherever they might have
    // been written.
    EXPECT_EQ(text.find("secret-"), std::string::npos) << text;
    EXPECT_EQ(text.find("extra"), std::string::npos);
    EXPECT_NE(text.find("\n  \"version\""), std::string::npos) << "two-space indentation";
    const std::vector<std::string> order = {"\"version\"", "\"note\"", "\"host_id\"", "\"accounts\"",
                                            "\"client_id\"", "\"email\"", "\"name\"", "\"subject\"",
                                            "\"scopes\"", "\"expires_at\"", "\"earliest_refresh_at\"",
                                            "\"saved_at\"", "\"id_token_enc\"", "\"access_token_enc\"",
                                            "\"refresh_token_enc\""};
    // Each search begins where the previous key was found, so a key that comes too early in the
    // text is missed and fails the case. The quotes stop "name" from matching inside a longer key.
    size_t at = 0;
    for (const auto& key : order) {
        const size_t next = text.find(key, at);
        ASSERT_NE(next, std::string::npos) << key;
        at = next;
    }
    const auto top = vt_chatgpt::ParseObject(text);
    ASSERT_TRUE(top);
    EXPECT_EQ(top->getValue<int>("version"), 1);
    EXPECT_EQ(top->getValue<std::string>("host_id"), "h");
    const auto account = top->getArray("accounts")->getObject(0);
    EXPECT_EQ(account->getValue<Poco::Int64>("expires_at"), 5000);
    // The field is present but empty: the layout keeps its token keys although no token is stored.
    EXPECT_EQ(account->getValue<std::string>("refresh_token_enc"), "");

    // Read back by a fresh store: data kept, tokens gone.
    auto reread = std::make_shared<vt_chatgpt::AuthImpl>();
    reread->path = impl->path;
    vt_chatgpt::LoadLocked(*reread);
    ASSERT_EQ(reread->records.size(), 1u);
    EXPECT_EQ(reread->records[0].email, "a@example.com");
    EXPECT_EQ(reread->records[0].earliest_refresh_at, 4000);
    EXPECT_TRUE(reread->records[0].refresh_token.empty());
}

TEST(ChatGptAccounts, FailedSaveIsLoggedAndKeepsMemory)
{
    const std::string dir = vt_test::MakeTempDir("accounts");
    auto impl = std::make_shared<vt_chatgpt::AuthImpl>();
    // The parent folder does not exist, so the file cannot be opened for writing.
    impl->path = dir + "/missing-folder/chatgpt_accounts.json";
    vt_chatgpt::Record record;
    record.client_id = "acct-a";
    record.refresh_token = "secret-refresh";
    impl->records.push_back(record);
    vt_test::LogCapture log;
    vt_chatgpt::SaveLocked(*impl);
    // Exactly one line: the failure must be reported, but not once per step or per record.
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_NE(log.All().find("could not be saved"), std::string::npos) << log.All();
    EXPECT_EQ(log.All().find("secret-"), std::string::npos);
    // The record stays usable for the running program although it never reached the disk.
    EXPECT_EQ(impl->records.size(), 1u);
    EXPECT_FALSE(std::ifstream(impl->path).good());
}

}  // namespace
