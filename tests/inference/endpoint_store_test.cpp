// "endpoints.json": defaults, the unusable-file procedure, the read and write tables, and the
// list operations.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "inference/chatgpt_auth.h"
#include "inference/endpoint_store.h"
#include "tests/inference/log_capture.h"

#include <wx/log.h>
#include "tests/support/fault_injection.h"
#include "tests/support/test_env.h"

namespace {

// Taken from the store class, so the tests write exactly the file that a default-constructed
// EndpointStore loads.
std::string Path()
{
    return EndpointStore::GetEndpointsFilePath();
}

EndpointStore LoadFrom(const std::string& text, bool expected_ok = true)
{
    EXPECT_TRUE(vt_test::WriteFile(Path(), text));
    EndpointStore store;
    EXPECT_EQ(store.Load(), expected_ok) << store.load_error;
    return store;
}

TEST(EndpointStoreFile, MissingOrEmptyFileGivesTheDefaultConnectionUnsaved)
{
    const std::string path = Path();
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(path).parent_path()));
    // The missing file has to come first, because the second pass creates the empty one.
    for (bool empty_file : {false, true}) {
        SCOPED_TRACE(empty_file);
        if (empty_file) {
            ASSERT_TRUE(vt_test::WriteFile(path, ""));
        }
        EndpointStore store;
        ASSERT_TRUE(store.Load());
        // Having no file yet is not a failed load, so the first save is allowed.
        EXPECT_FALSE(store.saving_disabled);
        ASSERT_EQ(store.endpoints.size(), 1u);
        const auto& e = store.endpoints[0];
        EXPECT_EQ(e.id, "openrouter");
        EXPECT_EQ(e.display_name, "OpenRouter");
        EXPECT_EQ(e.base_url.rfind("https://", 0), 0u);
        // The base ends in "/api" and the chat path starts with "/v1", so the two join without a
        // doubled or missing slash.
        EXPECT_EQ(e.base_url.substr(e.base_url.size() - 4), "/api");
        EXPECT_EQ(e.chat_path, "/v1/chat/completions");
        EXPECT_EQ(e.auth_scheme, EndpointStore::AuthScheme::kBearer);
        EXPECT_EQ(e.secret_provider, "openrouter");
        EXPECT_EQ(e.secret_key, "api_key");
        ASSERT_EQ(e.extra_headers.size(), 2u);
        EXPECT_EQ(e.extra_headers[0].first, "HTTP-Referer");
        EXPECT_EQ(e.extra_headers[1], (std::pair<std::string, std::string>{"X-Title", "Vantorell"}));
        ASSERT_EQ(e.models.size(), 2u);
        EXPECT_EQ(e.models[0].id, "anthropic/claude-sonnet-4.6");
        EXPECT_EQ(e.models[0].display_name, "Claude Sonnet 4.6");
        EXPECT_EQ(e.models[1].id, "openai/gpt-4o-mini");
        EXPECT_EQ(e.models[1].display_name, "GPT-4o mini");
        EXPECT_EQ(vt_test::ReadFile(path), "");  // nothing written
    }
    // The plan account store was built in the same folder.
    ASSERT_TRUE(vt_chatgpt::Auth::Get().IsInitialized());
}

// An object without a list is a valid file that holds no connections, unlike an empty file, so the
// default connection is not brought back.
TEST(EndpointStoreFile, EmptyObjectGivesNoConnections)
{
    EndpointStore store = LoadFrom("{}");
    EXPECT_TRUE(store.endpoints.empty());
    EXPECT_TRUE(LoadFrom(R"({"endpoints":[]})").endpoints.empty());
}

namespace {

// What the toolkit's log shows the user while it lives.
class ShownWarnings : public wxLog {
public:
    // SetActiveTarget() returns the target it replaces. The destructor has to put that one back,
    // or the toolkit would go on logging to an object that is gone; objects of this class must
    // therefore end in the reverse order of their creation.
    ShownWarnings() : previous_(wxLog::SetActiveTarget(this)) {}
    ~ShownWarnings() override { wxLog::SetActiveTarget(previous_); }
    std::vector<std::string> lines;

protected:
    // Takes lines of every level that reach it, so the check for no lines covers errors as well as
    // warnings.
    void DoLogTextAtLevel(wxLogLevel, const wxString& msg) override { lines.push_back(msg.utf8_string()); }

private:
    wxLog* previous_;
};

}  // namespace

// Each case checks the whole outcome of a failed load: the reason, the text for the user, saving
// turned off, the default connection standing in and the file left as it was.
TEST(EndpointStoreFile, UnusableFilesFailWithTheirReason)
{
    const struct {
        const char* text;
        const char* reason;  // exact, or the prefix when it ends in "("
    } cases[] = {
        {"[]", "endpoints.json is not a JSON object"},
        {R"([{"id":"a"}])", "endpoints.json is not a JSON object"},
        {R"({"endpoints":{}})", "endpoints.json has a malformed \"endpoints\" list"},
        {R"({"endpoints":[{"id":"a"}, 5]})", "endpoints.json has a malformed connection entry"},
        {"{ not json", "endpoints.json could not be parsed ("},
        {nullptr, "endpoints.json could not be parsed ("},  // nested 300,000 deep
    };
    // The brackets balance, so only the depth can make the parser refuse it. The table holds a
    // null for this case because the text is built at run time.
    const std::string deep = "{\"endpoints\":" + std::string(300000, '[') + std::string(300000, ']') + "}";
    for (const auto& c : cases) {
        const std::string text = c.text ? c.text : deep;
        SCOPED_TRACE(text.substr(0, 40));
        // Has to be in place before the load, or a message logged during it would be missed.
        ShownWarnings log;
        EndpointStore store = LoadFrom(text, false);
        // Said in words by the program at start-up, not in a box of the toolkit's; the parser's
        // part cut short, with where the copy is.
        EXPECT_TRUE(log.lines.empty()) << log.lines[0];
        const std::string said = store.LoadProblemText();
        EXPECT_NE(said.find("Vantorell could not read its AI connections file "), std::string::npos) << said;
        // The file name comes twice because the path is followed by the reason, which itself
        // begins with the name.
        EXPECT_NE(said.find("endpoints.json: endpoints.json "), std::string::npos) << said;
        EXPECT_NE(said.find("It starts with the built-in connections only and saves no connection over the file "
                            "until it is fixed or reset from AI Providers. A copy of the file as it was is kept at " +
                            store.unreadable_copy_path + "."),
                  std::string::npos)
            << said;
        // The nested text alone is over 600,000 characters, so this bound fails if the message
        // quotes the file at length.
        EXPECT_LT(said.size(), 900u);
        const std::string reason = c.reason;
        // The words inside the brackets come from the parser, so only the start of the reason and
        // the closing bracket are compared.
        if (reason.back() == '(') {
            EXPECT_EQ(store.load_error.rfind(reason, 0), 0u) << store.load_error;
            EXPECT_EQ(store.load_error.back(), ')');
        } else {
            EXPECT_EQ(store.load_error, reason);
        }
        EXPECT_TRUE(store.saving_disabled);
        ASSERT_EQ(store.endpoints.size(), 1u);
        EXPECT_EQ(store.endpoints[0].id, "openrouter");
        EXPECT_EQ(vt_test::ReadFile(Path()), text);  // left in place
        // Removed so that each case starts without the copy the one before it made.
        std::filesystem::remove(store.unreadable_copy_path);
    }
}

// A value that does not read costs that field, left at its default, not the connection or the
// others; the file as it was is kept beside it and the log names the fields.
TEST(EndpointStoreFile, OneBadFieldCostsThatFieldOnly)
{
    // A note gives the connection's position counted from 1, its id and the field. The field of a
    // model is noted under its connection, as with context_limit in the first two cases.
    const struct {
        std::string text;
        std::string note;
    } cases[] = {
        {R"({"endpoints":[{"id":"a","base_url":"https://a.test","models":[{"id":"m","context_limit":"huge"}]},)"
         R"({"id":"b","base_url":"https://b.test"}]})",
         R"(connection 1 ("a"): context_limit)"},
        {R"({"endpoints":[{"id":"a","base_url":"https://a.test","models":[{"id":"m","context_limit":null}]},)"
         R"({"id":"b","base_url":"https://b.test"}]})",
         R"(connection 1 ("a"): context_limit)"},
        {R"({"endpoints":[{"id":"a","base_url":"https://a.test","display_name":null,"models":[{"id":"m"}]},)"
         R"({"id":"b","base_url":"https://b.test","extra_headers":{"X":[1]}}]})",
         R"(connection 1 ("a"): display_name)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        vt_test::LogCapture log;
        EndpointStore store = LoadFrom(c.text);
        EXPECT_FALSE(store.saving_disabled);
        ASSERT_EQ(store.endpoints.size(), 2u);
        EXPECT_EQ(store.endpoints[0].id, "a");
        EXPECT_EQ(store.endpoints[0].base_url, "https://a.test");
        ASSERT_EQ(store.endpoints[0].models.size(), 1u);
        EXPECT_EQ(store.endpoints[0].models[0].id, "m");
        // All three cases end at 0: two have a value that cannot be read and the third has none.
        EXPECT_EQ(store.endpoints[0].models[0].context_limit, 0);
        EXPECT_EQ(store.endpoints[1].base_url, "https://b.test");
        ASSERT_FALSE(store.field_notes.empty());
        // Only the first note is compared, since the last case has a second bad field in
        // connection "b".
        EXPECT_EQ(store.field_notes[0], c.note);
        // A copy is made even though the load succeeded, because the next save with a change drops
        // the bad value from the file.
        EXPECT_EQ(vt_test::ReadFile(store.unreadable_copy_path), c.text);
        EXPECT_NE(log.All().find(c.note), std::string::npos) << log.All();
        // Saved with nothing changed, the file stays as it was; saved with a change and read
        // again, the connections stay and the bad value is gone.
        ASSERT_TRUE(store.Save());
        // An unchanged save leaves even the unreadable value in place, so opening and closing the
        // program loses nothing.
        EXPECT_EQ(vt_test::ReadFile(Path()), c.text);
        store.endpoints[1].display_name = "B";
        ASSERT_TRUE(store.Save());
        EndpointStore again;
        ASSERT_TRUE(again.Load());
        EXPECT_EQ(again.endpoints.size(), 2u);
        EXPECT_TRUE(again.field_notes.empty());
        std::filesystem::remove(store.unreadable_copy_path);
    }
}

// A pipe where endpoints.json should be fails the load at once (the start of the program would
// wait on it for ever otherwise): the default connection stands in and saving stays off.
TEST(EndpointStoreFile, AFileThatIsAPipeFailsToLoadWithoutWaiting)
{
    // Opening a pipe for reading normally blocks until something opens it for writing, and nothing
    // does here.
    ASSERT_EQ(::mkfifo(Path().c_str(), 0600), 0);
    // Runs in a child process so that a load that does wait cannot hang the whole test run. The
    // checks are folded into the exit code because failures recorded in the child would not reach
    // this process.
    EXPECT_EQ(vt_test::ExitCodeInChild(10, [] {
                  EndpointStore store;
                  const bool loaded = store.Load();
                  return !loaded && store.saving_disabled && store.load_error == "endpoints.json could not be read" &&
                                 store.endpoints.size() == 1 && !store.Save()
                             ? 0
                             : 1;
              }),
              0);
}

TEST(EndpointStoreFile, UnusableFileIsCopiedAsideWithDatedNames)
{
    ASSERT_TRUE(vt_test::WriteFile(Path(), R"({"endpoints":{}})"));
    std::tm when {};
    // The year counts from 1900 and the month from 0, so 2 is March and the name below has 0304.
    when.tm_year = 2026 - 1900;
    when.tm_mon = 2;
    when.tm_mday = 4;
    when.tm_hour = 5;
    when.tm_min = 6;
    when.tm_sec = 7;
    // Lets mktime() work out whether daylight saving applies. The time is local, so the expected
    // name holds in any time zone the test runs in.
    when.tm_isdst = -1;
    const std::time_t stamp = std::mktime(&when);
    const std::string base = Path() + ".unreadable-20260304-050607";

    EndpointStore store;
    // A clock that stands still makes each load ask for the same name, which forces the numbered
    // ones.
    store.SetClock([stamp] { return stamp; });
    EXPECT_FALSE(store.Load());
    EXPECT_EQ(store.unreadable_copy_path, base + ".bak");
    EXPECT_EQ(vt_test::ReadFile(base + ".bak"), R"({"endpoints":{}})");
    struct stat st {};
    ASSERT_EQ(::stat((base + ".bak").c_str(), &st), 0);

    // The plain name is taken by the first load, so the second copy gets "-1" instead of
    // overwriting it.
    EXPECT_FALSE(store.Load());
    EXPECT_EQ(store.unreadable_copy_path, base + "-1.bak");

    // With "-1" already there, this takes the rest of the names up to "-99". The third load then
    // finds none free and makes no copy, which shows as an empty path, and saving stays off all
    // the same.
    for (int n = 2; n <= 99; ++n)
        ASSERT_TRUE(vt_test::WriteFile(base + "-" + std::to_string(n) + ".bak", "taken"));
    EXPECT_FALSE(store.Load());
    EXPECT_EQ(store.unreadable_copy_path, "");
    EXPECT_TRUE(store.saving_disabled);
}

TEST(EndpointStoreFile, SavingStaysOffUntilResetAndFailuresAreLogged)
{
    ASSERT_TRUE(vt_test::WriteFile(Path(), "{ broken"));
    EndpointStore store;
    EXPECT_FALSE(store.Load());
    const std::string copy = store.unreadable_copy_path;
    EXPECT_FALSE(copy.empty());
    {
        vt_test::LogCapture log;
        // A refused save returns false and writes one log line; the broken file must still be
        // there afterwards for the user to repair.
        EXPECT_FALSE(store.Save());
        EXPECT_EQ(log.Lines().size(), 1u);
    }
    EXPECT_EQ(vt_test::ReadFile(Path()), "{ broken");

    // Gives up the broken file: saving is allowed again and the error is cleared. The path of the
    // copy is kept, so the old contents can still be found.
    store.ResetAfterFailedLoad();
    EXPECT_FALSE(store.saving_disabled);
    EXPECT_EQ(store.load_error, "");
    EXPECT_EQ(store.unreadable_copy_path, copy);
    // The reset store is what replaces the broken file, so the load that follows finds the one
    // default connection.
    ASSERT_TRUE(store.Save());
    EndpointStore reread;
    ASSERT_TRUE(reread.Load());
    ASSERT_EQ(reread.endpoints.size(), 1u);
    EXPECT_EQ(reread.unreadable_copy_path, "");

    // A save that cannot write is reported in the log and leaves no temporary file.
    const std::string dir = vt_test::MakeTempDir("endpoints-ro");
    // The folder "missing" does not exist, which makes the write fail.
    EndpointStore elsewhere(dir + "/missing/endpoints.json");
    elsewhere.SeedDefaults();
    // Starts after the seeding so that the single line counted comes from the save.
    vt_test::LogCapture log;
    EXPECT_FALSE(elsewhere.Save());
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_NE(log.Lines()[0].find("could not be saved"), std::string::npos) << log.Lines()[0];
}

// One file covers the reading rules: which entries are dropped, what missing fields fall back to,
// and which values of the wrong type are still converted.
TEST(EndpointStoreFile, EntriesAreReadByTheTable)
{
    EndpointStore store = LoadFrom(R"({"endpoints":[
        {"display_name":"no id"},
        {"id":"", "display_name":"empty id"},
        {"id":"a", "auth_scheme":"Bearer", "protocol":"XML", "extra_headers":{"X-Title":"t","HTTP-Referer":"r"},
         "models":[5, {"display_name":"no id"}, {"id":""},
                   {"id":"m1","context_limit":4096}, {"id":"m2","context_limit":2097152},
                   {"id":"m3","context_limit":4095}, {"id":"m4","context_limit":2097153},
                   {"id":"m5","context_limit":-1}, {"id":"m6","context_limit":"8192","image_output":"true",
                    "no_tools":1, "show_in_picker":false, "display_name":"Six"}]},
        {"id":"b", "auth_scheme":"basic", "protocol":"xml", "display_name":7, "extra_headers":"x", "models":{}},
        {"id":"c", "auth_scheme":"x-api-key", "secret_provider":"p", "secret_key":"k", "chat_path":"/p",
         "base_url":"http://h", "reasoning_dialect":"openai", "chatgpt_account":"acct", "future":1},
        {"id":"d", "auth_scheme":"none"}, {"id":"e", "auth_scheme":"chatgpt"}
    ]})");
    // Seven entries go in and the two without a usable id are dropped. The unknown "future" member
    // of "c" does not stop that entry from being read.
    ASSERT_EQ(store.endpoints.size(), 5u);
    const auto& a = store.endpoints[0];
    // Without values of their own, the display name and the secret provider both take the id.
    EXPECT_EQ(a.display_name, "a");
    EXPECT_EQ(a.secret_provider, "a");
    EXPECT_EQ(a.secret_key, "api_key");
    EXPECT_EQ(a.chat_path, "/v1/chat/completions");
    EXPECT_EQ(a.auth_scheme, EndpointStore::AuthScheme::kBearer);
    // The protocol is compared with its case: "XML" is not recognised and gives native, while
    // "xml" in connection "b" is.
    EXPECT_EQ(a.protocol, kToolProtocolNative);
    // The headers come back sorted by name and not in the order of the file.
    EXPECT_EQ(a.extra_headers, (std::vector<std::pair<std::string, std::string>>{{"HTTP-Referer", "r"},
                                                                                 {"X-Title", "t"}}));
    // Of nine model entries, the number, the one without an id and the one with an empty id are
    // dropped.
    ASSERT_EQ(a.models.size(), 6u);
    // Both ends of the range count, so 4096 and 2097152 are kept while 4095, 2097153 and -1 become
    // 0. The string "8192" is converted and then passes the same test.
    const int32_t limits[] = {4096, 2097152, 0, 0, 0, 8192};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(a.models[i].context_limit, limits[i]) << a.models[i].id;
    EXPECT_EQ(a.models[0].display_name, "m1");
    EXPECT_TRUE(a.models[0].show_in_picker);
    // Flags are read from the string "true" and from the number 1 as well as from real booleans.
    EXPECT_TRUE(a.models[5].image_output);
    EXPECT_TRUE(a.models[5].no_tools);
    EXPECT_FALSE(a.models[5].show_in_picker);
    EXPECT_EQ(a.models[5].display_name, "Six");

    const auto& b = store.endpoints[1];
    // An unknown scheme falls back to bearer and does not cost the connection.
    EXPECT_EQ(b.auth_scheme, EndpointStore::AuthScheme::kBearer);
    EXPECT_EQ(b.protocol, kToolProtocolXml);
    // A number is accepted as text here, while headers and models of the wrong type are read as
    // empty lists.
    EXPECT_EQ(b.display_name, "7");
    EXPECT_TRUE(b.extra_headers.empty());
    EXPECT_TRUE(b.models.empty());

    const auto& c = store.endpoints[2];
    EXPECT_EQ(c.auth_scheme, EndpointStore::AuthScheme::kXApiKey);
    EXPECT_EQ(c.secret_provider, "p");
    EXPECT_EQ(c.secret_key, "k");
    EXPECT_EQ(c.chat_path, "/p");
    EXPECT_EQ(c.base_url, "http://h");
    EXPECT_EQ(c.reasoning_dialect, "openai");
    EXPECT_EQ(c.chatgpt_account, "acct");
    EXPECT_EQ(store.endpoints[3].auth_scheme, EndpointStore::AuthScheme::kNone);
    EXPECT_EQ(store.endpoints[4].auth_scheme, EndpointStore::AuthScheme::kChatGpt);
}

// Saves one connection with default values and one with nearly everything set, then looks at each
// half of the text. The second half of the test loads the file again, since reading applies rules
// of its own.
TEST(EndpointStoreFile, SaveWritesOnlyWhatDiffersFromTheDefaults)
{
    EndpointStore store;
    EndpointStore::Endpoint plain;
    plain.id = "plain";
    plain.display_name = "Plain";
    plain.models = {{"m", "M"}};
    EndpointStore::Endpoint full;
    full.id = "full";
    full.auth_scheme = EndpointStore::AuthScheme::kChatGpt;
    full.protocol = kToolProtocolXml;
    full.reasoning_dialect = "template";
    full.chatgpt_account = "acct";
    // A header with an empty name cannot be sent, so the save drops it.
    full.extra_headers = {{"X-Title", "t"}, {"", "dropped"}, {"HTTP-Referer", "r"}};
    // The values after the names are image_output, no_tools, show_in_picker and context_limit,
    // each set to something other than its default so that all four are written.
    EndpointStore::Model hidden{"h", "Hidden", true, true, false, 2000};
    full.models = {hidden};
    store.endpoints = {plain, full};
    ASSERT_TRUE(store.Save());

    const std::string text = vt_test::ReadFile(Path());
    // Relies on "plain" being saved before "full": everything up to the second id belongs to the
    // header of the file and the first connection.
    const std::string plain_part = text.substr(0, text.find("\"full\""));
    for (const char* absent : {"reasoning_dialect\"", "chatgpt_account\"", "extra_headers\"", "image_output",
                               "no_tools", "show_in_picker", "context_limit"})
        EXPECT_EQ(plain_part.find(absent), std::string::npos) << absent;
    // The protocol is written even when it has its default value, unlike the fields checked above.
    EXPECT_NE(plain_part.find("\"protocol\": \"native\""), std::string::npos) << plain_part;
    const std::string full_part = text.substr(text.find("\"full\""));
    for (const char* present : {"\"auth_scheme\": \"chatgpt\"", "\"protocol\": \"xml\"", "\"image_output\": true",
                                "\"no_tools\": true", "\"show_in_picker\": false", "\"context_limit\": 2000",
                                "\"reasoning_dialect\": \"template\"", "\"chatgpt_account\": \"acct\""})
        EXPECT_NE(full_part.find(present), std::string::npos) << present;
    EXPECT_EQ(text.find("dropped"), std::string::npos);
    EXPECT_LT(full_part.find("X-Title"), full_part.find("HTTP-Referer"));  // written in list order
    EXPECT_NE(text.find("\n  \"version\": 1"), std::string::npos);

    EndpointStore reread;
    ASSERT_TRUE(reread.Load());
    ASSERT_EQ(reread.endpoints.size(), 2u);
    const auto& back = reread.endpoints[1];
    // The file has X-Title first, but loading sorts the headers by name, so the order in the list
    // does not survive a round trip.
    EXPECT_EQ(back.extra_headers, (std::vector<std::pair<std::string, std::string>>{{"HTTP-Referer", "r"},
                                                                                    {"X-Title", "t"}}));
    ASSERT_EQ(back.models.size(), 1u);
    EXPECT_EQ(back.models[0].context_limit, 0);  // 2000 is written but outside the accepted range
    EXPECT_FALSE(back.models[0].show_in_picker);
    EXPECT_EQ(back.chatgpt_account, "acct");
    EXPECT_EQ(reread.endpoints[0].secret_key, "api_key");
}

TEST(EndpointStoreList, UpsertReplacesInPlaceAndRemoveDropsDuplicates)
{
    EndpointStore store;
    EndpointStore::Endpoint e;
    // The id "a" is there twice on purpose, at 0 and 2, to show that removing it takes both.
    for (const char* id : {"a", "b", "a", "c"}) {
        e.id = id;
        store.endpoints.push_back(e);
    }
    e.id = "b";
    e.display_name = "B2";
    // The id exists, so the entry at index 1 is replaced and the list keeps its four entries and
    // their order. The new id "d" below is added at the end.
    store.UpsertEndpoint(e);
    ASSERT_EQ(store.endpoints.size(), 4u);
    EXPECT_EQ(store.endpoints[1].display_name, "B2");
    e.id = "d";
    store.UpsertEndpoint(e);
    ASSERT_EQ(store.endpoints.size(), 5u);
    EXPECT_EQ(store.endpoints[4].id, "d");
    // The result points into the list itself, so it must not be kept across a call that adds or
    // removes connections. Ids are compared with their case.
    EXPECT_EQ(store.FindEndpoint("b"), &store.endpoints[1]);
    EXPECT_EQ(store.FindEndpoint("B"), nullptr);

    store.RemoveEndpoint("a");
    store.RemoveEndpoint("zzz");
    std::vector<std::string> ids;
    for (const auto& endpoint : store.endpoints)
        ids.push_back(endpoint.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"b", "c", "d"}));
}

}  // namespace

namespace {

// `text` with `member` on a line of its own after the line holding `anchor`, indented as it is.
std::string AddAfter(std::string text, const std::string& anchor, const std::string& member)
{
    const size_t at = text.find(anchor);
    EXPECT_NE(at, std::string::npos) << anchor;
    // When the anchor is on the first line, rfind() gives npos and adding 1 wraps it to 0, the
    // start of the text.
    const size_t line_start = text.rfind('\n', at) + 1;
    const size_t line_end = text.find('\n', at);
    // The indentation is whatever stands before the anchor, so the anchor has to be the first
    // thing on its line. With two spaces before "version", the new member gets two spaces as well.
    text.insert(line_end, "\n" + text.substr(line_start, at - line_start) + member);
    return text;
}

// The search goes on after the inserted text, because several callers pass a replacement that
// contains what it replaces, such as "\n" by "\r\n", and would otherwise loop for ever. The text
// to find must not be empty.
std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

// Each file variant is opened and saved with no change, and opened, edited and saved; the file is
// then compared byte for byte: unchanged, or changed in the edited value only.
TEST(EndpointStoreFile, RoundTripKeepsWhatThisVersionDoesNotRead)
{
    EndpointStore written;
    EndpointStore::Endpoint a;
    a.id = "a";
    a.display_name = "A";
    a.base_url = "https://a.test";
    a.models = {{"m", "M"}};
    written.endpoints = {a};
    ASSERT_TRUE(written.Save());
    // The program's own output is the base of the variants, so a difference after a save comes
    // from the variant and not from the formatting.
    const std::string plain = vt_test::ReadFile(Path());
    // Adds a member the program does not know at three levels, the file, the connection and the
    // model, and one more after a known member of the connection.
    const std::string unknown =
        AddAfter(AddAfter(AddAfter(AddAfter(plain, "\"version\": 1,", "\"x_top\": \"kept\","), "\"id\": \"a\",",
                                   "\"x_connection\": 7,"),
                          "\"id\": \"m\",", "\"x_model\": true,"),
                 "\"base_url\"", "\"x_after_url\": null,");
    // kEdited loads and saves the change, kRefused loads but will not write a change, and kUnread
    // fails to load and so cannot be saved at all.
    enum Outcome { kEdited, kRefused, kUnread };
    const struct {
        const char* name;
        std::string text;
        Outcome edit;
        std::string edited;  // the file after the edit, when other than the text with "A" renamed
    } cases[] = {
        {"unknown members", unknown, kEdited, ""},
        {"newer version", Replaced(unknown, "\"version\": 1", "\"version\": 2"), kRefused, ""},
        {"bad value", AddAfter(plain, "\"id\": \"m\",", "\"context_limit\": \"huge\","), kEdited, plain},
        {"bad entry", Replaced(plain, "\"endpoints\": [", "\"endpoints\": [\n    5,"), kUnread, ""},
        {"entries without an id",
         Replaced(Replaced(unknown, "\"models\": [", "\"models\": [\n        7,"), "\n  ]\n}",
                  ",\n    {\n      \"name\": \"no id\"\n    }\n  ]\n}"),
         kEdited, ""},
        {"CRLF", Replaced(unknown, "\n", "\r\n"), kEdited, ""},
        {"byte-order mark", "\xEF\xBB\xBF" + unknown, kEdited, ""},
        {"not UTF-8", Replaced(unknown, "\"kept\"", "\"caf\xE9\""), kUnread, ""},
    };
    for (const auto& c : cases) {
        // The file is written anew for both passes, so the edited one does not start from what the
        // unchanged one left.
        for (const bool edit : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (edit ? ", edited" : ", unchanged"));
            ASSERT_TRUE(vt_test::WriteFile(Path(), c.text));
            EndpointStore store;
            EXPECT_EQ(store.Load(), c.edit != kUnread) << store.load_error;
            if (edit && c.edit != kUnread)
                store.endpoints[0].display_name = "B";
            // A file of a newer version may be saved while nothing has changed, since it then
            // stays as it is; only the edited pass is refused.
            EXPECT_EQ(store.Save(), c.edit == kEdited || (!edit && c.edit == kRefused));
            std::string expected = c.text;
            // The "bad value" case gives its own text: the edited save drops the unreadable
            // context_limit line, leaving the plain file with the new name. In the others every
            // byte but the name stays, line ends and byte-order mark included.
            if (edit && c.edit == kEdited)
                expected = Replaced(c.edited.empty() ? c.text : c.edited, "\"display_name\": \"A\"",
                                    "\"display_name\": \"B\"");
            EXPECT_EQ(vt_test::ReadFile(Path()), expected);
            if (edit && c.edit == kRefused)
                EXPECT_NE(store.save_problem.find("newer version of Vantorell"), std::string::npos)
                    << store.save_problem;
            if (!store.unreadable_copy_path.empty())
                std::filesystem::remove(store.unreadable_copy_path);
        }
    }
}
