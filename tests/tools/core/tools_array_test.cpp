// The tool texts models read: the tools array, the name list and the safety summary, built from
// the built-in catalogue and from small routers.
#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include "tools/core/tool_registry.h"
#include "tools/core/tools_array.h"

namespace {

// Finds one tool's function object by name, or gives a null pointer when no element has that name,
// so callers must test the result before using it. Malformed text makes the Poco parser throw,
// which fails the test. The returned pointer shares ownership, so the object outlives the local
// parser and array.
Poco::JSON::Object::Ptr FunctionOf(const std::string& array_text, const std::string& name)
{
    Poco::JSON::Parser parser;
    auto array = parser.parse(array_text).extract<Poco::JSON::Array::Ptr>();
    for (const auto& element : *array) {
        auto function = element.extract<Poco::JSON::Object::Ptr>()->getObject("function");
        if (function->getValue<std::string>("name") == name)
            return function;
    }
    return {};
}

TEST(ToolsArray, DescriptionsCarryTheSafetySuffix)
{
    const std::string& text = GetCachedToolsArrayJson();
    const struct {
        const char* tool;
        const char* suffix;
    } cases[] = {
        {"read", " Safety: read-only; may inspect absolute local paths outside cwd."},
        {"delete", " Safety: mutates files/folders; trusted-write-root scoped; requires approval."},
        {"shell", " Safety: read-only; may inspect absolute local paths outside cwd; policy-enforced."},
        {"pwd", " Safety: read-only."},
    };
    // Just the end of each description is compared, so a tool's own wording can change freely; the
    // leading space in each suffix keeps it apart from that wording. ASSERT stops the test at an
    // absent tool, because the next check dereferences the pointer.
    for (const auto& c : cases) {
        auto function = FunctionOf(text, c.tool);
        ASSERT_TRUE(function) << c.tool;
        EXPECT_TRUE(function->getValue<std::string>("description").ends_with(c.suffix))
            << c.tool << ": " << function->getValue<std::string>("description");
    }
    // Compact, keys in ascending order, every tool present in registration order.
    EXPECT_TRUE(text.starts_with(R"([{"function":{"description":")")) << text.substr(0, 80);
    EXPECT_EQ(text.find("\n"), std::string::npos);
    EXPECT_NE(text.find(R"("name":"pwd","parameters":{"properties":{},"type":"object"}},"type":"function"})"),
              std::string::npos);
    // Equal addresses show that repeated calls hand out one stored string; the next check shows
    // that this string equals a fresh build from the global router.
    EXPECT_EQ(&GetCachedToolsArrayJson(), &text);
    EXPECT_EQ(text, BuildToolsArrayJson(GetGlobalRouter()));

    const std::string& names = GetCachedToolNamesListText();
    EXPECT_EQ(&GetCachedToolNamesListText(), &names);
    EXPECT_TRUE(names.starts_with("read, read_head, read_range, ")) << names;
    // Separators stand between names, so 40 of them mean 41 tools. Adding or removing a built-in
    // tool changes this number.
    size_t separators = 0;
    for (size_t at = names.find(", "); at != std::string::npos; at = names.find(", ", at + 2))
        ++separators;
    EXPECT_EQ(separators, 40u);
}

TEST(ToolsArray, SmallRouters)
{
    // With no tools the summary still has its header and rule of thumb, but no list lines between
    // them.
    ToolRouter empty;
    EXPECT_EQ(BuildToolsArrayJson(empty), "[]");
    EXPECT_EQ(BuildToolNamesListText(empty), "");
    EXPECT_EQ(BuildToolSafetySummaryText(empty),
              "Tool safety summary generated from ToolSpec metadata:\n"
              "  Rule of thumb: use native read/file/artifact tools when they fit; use zsh for read-only inspection "
              "automatically and for broader developer/system automation only when the user approves the command.\n");

    ToolRouter router;
    // A spec left at its defaults gets no safety suffix, a description that was not set comes out
    // as an empty string, and unset parameters become a bare object type.
    ToolSpec bare;
    bare.name = "bare";
    bare.description = "No flags.";
    router.Register(bare);
    ToolSpec second;
    second.name = "second";
    router.Register(second);
    EXPECT_EQ(BuildToolsArrayJson(router),
              R"([{"function":{"description":"No flags.","name":"bare","parameters":{"type":"object"}},"type":"function"},)"
              R"({"function":{"description":"","name":"second","parameters":{"type":"object"}},"type":"function"}])");
    EXPECT_EQ(BuildToolNamesListText(router), "bare, second");
}

TEST(ToolsArray, SafetySummaryOfTheCatalogue)
{
    const std::string summary = BuildToolSafetySummaryText(GetGlobalRouter());
    // Reads one list back out of the summary. The start skips the label plus four characters, the
    // two spaces before it and the colon and space after it; the list ends at the first period
    // followed by a space. An absent label gives an empty list, so the comparisons below fail
    // instead of throwing.
    auto list_of = [&](const std::string& label) {
        const size_t at = summary.find("  " + label + ": ");
        if (at == std::string::npos)
            return std::vector<std::string>{};
        const size_t start = at + label.size() + 4;
        const std::string names = summary.substr(start, summary.find(". ", start) - start);
        std::vector<std::string> out;
        for (size_t from = 0;;) {
            const size_t comma = names.find(", ", from);
            // On the last name comma is npos, and substr cuts the oversized count to the end of
            // the text.
            out.push_back(names.substr(from, comma - from));
            if (comma == std::string::npos)
                break;
            from = comma + 2;
        }
        return out;
    };
    // 19 and 22 add up to the 41 names counted in the first test.
    EXPECT_EQ(list_of("Read-only tools").size(), 19u);
    EXPECT_EQ(list_of("Controlled write/artifact tools").size(), 22u);
    EXPECT_EQ(list_of("Policy-enforced tools"), std::vector<std::string>{"shell"});
    EXPECT_EQ(list_of("Approval-card tools"),
              (std::vector<std::string>{"python_create_script", "python_run_script", "python_install_package", "py",
                                        "delete"}));
    EXPECT_NE(summary.find(". Clearly read-only zsh inspection commands run immediately; broader valid zsh commands "
                           "pause for approval; malformed commands are rejected.\n"),
              std::string::npos);
    EXPECT_TRUE(summary.starts_with("Tool safety summary generated from ToolSpec metadata:\n  Read-only tools: read, "));
    EXPECT_TRUE(summary.ends_with("only when the user approves the command.\n"));
    EXPECT_EQ(summary.find("PowerShell"), std::string::npos);
}

}  // namespace
