// The tool registry (lookup, registration, argument checks) and the built-in catalogue.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>

#include <Poco/JSON/Parser.h>

#include "tools/core/tool_catalog.h"
#include "tools/core/tool_registry.h"
#include "tests/support/test_env.h"

namespace {

// Every case of the program starts with an empty registry, as a fresh process does.
[[maybe_unused]] const bool kFreshRegistry = vt_test::ResetBeforeEachTest(ForgetGlobalRouter);

// The order matters: the catalogue case compares this list with the router position by position,
// so a new tool has to be entered at the place where it is registered, and the expected total of
// 41 raised with it.
const char* const kAllNames[] = {
    "read",          "read_head",        "read_range",        "ls",
    "hash",          "setup_connection", "pwd",               "grep",
    "shell",         "wait",             "python_health",     "csv_inspect",
    "csv_report",    "csv_to_xlsx",      "xlsx_inspect",      "xlsx_report",
    "xlsx_create_workbook", "pdf_extract_text", "pdf_inspect_form", "pdf_fill_form",
    "docx_extract_text", "docx_inspect", "zip_inspect",       "zip_extract",
    "view_image",    "python_create_script", "python_run_script", "python_install_package",
    "py",            "open",             "write",             "overwrite_file",
    "mkdir",         "copy",             "edit",              "delete",
    "notes_append",  "reminder_create",  "reminder_list",     "reminder_cancel",
    "web_fetch_url",
};

// Collects names from the global router, whose catalogue is filled on first use because each case
// starts with an empty registry. The test is a plain function pointer, so the lambdas passed in
// cannot capture anything. The set discards order; only membership is compared.
std::set<std::string> NamesWhere(bool (*test)(const ToolSpec&))
{
    std::set<std::string> out;
    for (const ToolSpec* spec : GetGlobalRouter().All())
        if (test(*spec))
            out.insert(spec->name);
    return out;
}

// Arguments in the form that is left behind when an old call is shortened. Sent back as a new call
// they are not the real arguments, so validation has to refuse them.
const std::string kElided =
    "abc [TRUNCATED: 120 more bytes of this old, already-executed tool call elided to fit context]";

TEST(ToolRouter, LookupNormalisesOnlyTheEnds)
{
    const ToolRouter& router = GetGlobalRouter();
    // Lookup trims the ends and ignores case, so " READ\n" finds read. A blank inside the name is
    // kept and makes it a miss, and so does a vertical tab, which is not among the trimmed
    // characters.
    ASSERT_NE(router.Find(" READ\n"), nullptr);
    EXPECT_EQ(router.Find(" READ\n")->name, "read");
    for (const char* miss : {"re ad", "", " \t\r\n", "read\v"})
        EXPECT_EQ(router.Find(miss), nullptr) << miss;
    EXPECT_TRUE(IsKnownToolName("Web_Fetch_URL"));
    EXPECT_FALSE(IsKnownToolName("fetch"));
}

TEST(ToolRouter, SecondRegistrationReplacesAndKeepsItsPlace)
{
    ToolRouter router;
    for (const char* name : {"alpha", "beta", "gamma"}) {
        ToolSpec spec;
        spec.name = name;
        router.Register(std::move(spec));
    }
    ToolSpec again;
    // " BETA" normalises to the key beta, so this replaces the second entry where it stands
    // instead of adding a fourth. The spec keeps its name as given; only the key is normalised.
    again.name = " BETA";
    again.description = "second";
    router.Register(std::move(again));
    ToolSpec blank;
    // A name that is blank after trimming has no key, so the registration is ignored and the count
    // stays at three.
    blank.name = " \t";
    router.Register(std::move(blank));

    const auto all = router.All();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1]->name, " BETA");
    EXPECT_EQ(all[1]->description, "second");
    EXPECT_EQ(router.Find("beta")->description, "second");
}

TEST(ToolRouter, ValidateToolArgs)
{
    ToolRouter router;
    ToolSpec spec;
    spec.name = "echo";
    // Refuses empty text only, so any later refusal of non-empty text must come from
    // ValidateToolArgs itself.
    spec.validator = [](const std::string& args, std::string& error) {
        if (args.empty()) {
            error = "echo needs text";
            return false;
        }
        return true;
    };
    router.Register(std::move(spec));
    // This tool has no validator, which means that any arguments are accepted, including none.
    ToolSpec open;
    open.name = "free";
    router.Register(std::move(open));

    // The marker text shows that a successful check leaves the caller's error string alone.
    std::string error = "untouched";
    EXPECT_TRUE(ValidateToolArgs(router, "echo", "hi", error));
    EXPECT_TRUE(ValidateToolArgs(router, "free", "", error));
    EXPECT_EQ(error, "untouched");
    EXPECT_FALSE(ValidateToolArgs(router, "echo", "", error));
    EXPECT_EQ(error, "echo needs text");
    EXPECT_FALSE(ValidateToolArgs(router, "Nope", "x", error));
    EXPECT_EQ(error, "unknown tool: Nope");
    // A copied elision marker is refused before the tool's own validator, which would accept it.
    EXPECT_FALSE(ValidateToolArgs(router, "echo", kElided, error));
    EXPECT_TRUE(error.starts_with("No tool was executed.")) << error;
    // The elision check does not depend on the tool having a validator.
    EXPECT_FALSE(ValidateToolArgs(router, "free", kElided, error));
}

TEST(ToolCatalog, NamesOrderAndFlagSets)
{
    const auto all = GetGlobalRouter().All();
    ASSERT_EQ(all.size(), 41u);
    for (size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(all[i]->name, kAllNames[i]);

    EXPECT_EQ(NamesWhere([](const ToolSpec& s) { return s.batch_safe; }),
              (std::set<std::string>{"read", "read_head", "read_range", "ls", "hash", "pwd", "grep", "python_health",
                                     "csv_inspect", "xlsx_inspect", "pdf_inspect_form", "docx_inspect", "zip_inspect",
                                     "view_image", "reminder_list"}));
    // The flags split the catalogue into three groups: 14 tools on the generic worker, 20 on an
    // async executor and the 7 named below on neither, which adds up to 41. A tool that moves
    // between groups changes two of these expectations.
    EXPECT_EQ(NamesWhere([](const ToolSpec& s) { return s.safety.uses_generic_worker; }).size(), 14u);
    EXPECT_EQ(NamesWhere([](const ToolSpec& s) { return s.safety.uses_async_executor; }).size(), 20u);
    EXPECT_EQ(NamesWhere([](const ToolSpec& s) {
                  return !s.safety.uses_generic_worker && !s.safety.uses_async_executor;
              }),
              (std::set<std::string>{"setup_connection", "pwd", "wait", "open", "reminder_create", "reminder_list",
                                     "reminder_cancel"}));
    EXPECT_EQ(NamesWhere([](const ToolSpec& s) { return s.safety.approval_kind == 2; }),
              (std::set<std::string>{"python_create_script", "python_run_script", "python_install_package", "py",
                                     "delete"}));
    EXPECT_EQ(NamesWhere([](const ToolSpec& s) { return s.safety.policy_enforced; }),
              (std::set<std::string>{"shell"}));
    for (const ToolSpec* spec : all) {
        // Each tool must be marked as exactly one of read-only and mutating; both or neither fails
        // here.
        EXPECT_NE(spec->safety.read_only, spec->safety.mutates) << spec->name;
        EXPECT_FALSE(spec->safety.uses_generic_worker && spec->safety.uses_async_executor) << spec->name;
        // Nothing was installed in this case, so the catalogue holds descriptions and flags only.
        // Validators and dispatchers arrive through InstallToolEntryPoints.
        EXPECT_FALSE(spec->validator) << spec->name;
        EXPECT_FALSE(spec->dispatcher) << spec->name;
    }
}

TEST(ToolCatalog, TitlesIconsAndSchemas)
{
    const ToolRouter& router = GetGlobalRouter();
    EXPECT_EQ(router.Find("reminder_create")->display_title, "Reminder");
    EXPECT_EQ(router.Find("reminder_cancel")->display_title, "Reminder");
    EXPECT_EQ(router.Find("reminder_list")->display_title, "Reminders");
    EXPECT_EQ(router.Find("web_fetch_url")->icon, "\xF0\x9F\x8C\x90");
    EXPECT_EQ(router.Find("shell")->icon, "\xE2\x9A\x99");
    // The description has to speak of the Linux shell and of systemd-run; the loop below rejects
    // words that belong to other platforms.
    EXPECT_NE(router.Find("shell")->description.find("(Linux)"), std::string::npos);
    EXPECT_NE(router.Find("shell")->description.find("systemd-run"), std::string::npos);

    for (const ToolSpec* spec : router.All()) {
        // One code point, never followed by a variation selector.
        EXPECT_FALSE(spec->icon.empty()) << spec->name;
        EXPECT_EQ(spec->icon.find("\xEF\xB8\x8F"), std::string::npos) << spec->name;
        EXPECT_FALSE(spec->display_title.empty()) << spec->name;
        for (const char* word : {"macOS", "launchctl", "PowerShell", "Homebrew", "user-site"})
            EXPECT_EQ(spec->description.find(word), std::string::npos) << spec->name << " says " << word;

        Poco::JSON::Parser parser;
        Poco::JSON::Object::Ptr schema;
        // The schema is stored as text, so a typing slip in it would show up only when it is
        // parsed. The assertion prints the tool and its schema, and stops the case before the null
        // pointer is used.
        ASSERT_NO_THROW(schema = parser.parse(spec->parameters_schema).extract<Poco::JSON::Object::Ptr>())
            << spec->name << ": " << spec->parameters_schema;
        EXPECT_EQ(schema->getValue<std::string>("type"), "object") << spec->name;
        ASSERT_TRUE(schema->has("properties")) << spec->name;
        // These three tools take no arguments, and they alone may have an empty property list.
        const bool none = spec->name == "pwd" || spec->name == "python_health" || spec->name == "reminder_list";
        EXPECT_EQ(schema->getObject("properties")->size() == 0, none) << spec->name;
        // ls has properties but none that must be given, so it lacks "required" just like the
        // tools without arguments.
        EXPECT_EQ(schema->has("required"), !none && spec->name != "ls") << spec->name;
        // setup_connection is the one schema that states a rule for extra properties.
        EXPECT_EQ(schema->has("additionalProperties"), spec->name == "setup_connection") << spec->name;
    }
}

TEST(ToolCatalog, InstalledEntryPointsReachTheFill)
{
    // Every case starts with an empty registry, so nothing is installed or filled yet.
    ToolEntryPoints read;
    // The upper-case name shows that entry points are matched to the catalogue by the same
    // normalised key as lookups.
    read.name = "READ";
    read.validator = [](const std::string&, std::string& error) {
        error = "read refused";
        return false;
    };
    ToolEntryPoints stray;
    // An entry point for a name outside the catalogue creates no tool; it is dropped when the
    // catalogue is filled.
    stray.name = "not_a_tool";
    stray.validator = read.validator;
    InstallToolEntryPoints({read, stray});
    EXPECT_THROW(InstallToolEntryPoints({read}), std::logic_error);  // one install only
    std::string error;
    // This first use fills the registry and gives read the installed validator, so the
    // installation has to come before it.
    EXPECT_FALSE(ValidateToolArgs("read", "a.txt", error));
    EXPECT_EQ(error, "read refused");
    EXPECT_FALSE(IsKnownToolName("not_a_tool"));
    EXPECT_THROW(InstallToolEntryPoints({}), std::logic_error);  // too late once filled
}

}  // namespace
