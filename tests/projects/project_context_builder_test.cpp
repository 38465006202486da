// The system-prompt block of Skills, notes and the attached project: its text byte for byte,
// its caches under an injected clock, the strip's counts, and the block as a server receives it.
#include <gtest/gtest.h>

#include <Poco/JSON/Parser.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "app/base/byte_format.h"
#include "conversation/chat_history.h"
#include "inference/chat_client.h"
#include "projects/project_context_builder.h"
#include "tests/inference/event_sink.h"
#include "tests/inference/standin_server.h"
#include "tests/projects/project_fixture.h"

namespace {

using project_fixture::MakeProject;
using project_fixture::UserRoot;

// A builder over a conversation of its own, with a clock the test moves.
struct BuilderTest : ::testing::Test {
    // Declared before the builder, which is constructed from *history: members are initialized in
    // this order and destroyed in reverse, so the reference stays valid for the builder's whole
    // life.
    std::unique_ptr<ChatHistory> history = std::make_unique<ChatHistory>();
    // Nanoseconds. The lambda below reads this field at each call, so a test ages the caches just
    // by adding to it.
    int64_t now = 1'000'000'000'000;
    ProjectContextBuilder builder{*history, [this] { return now; }};

    // Creates the folder on disk and points the conversation at it; a second call replaces the
    // attached project. The folder also gives the id, while the shown name is passed separately
    // and may be empty. The builder is not told, so a test that has already built a block must
    // call Invalidate or move the clock.
    std::string Attach(const std::string& folder, const std::string& name)
    {
        const std::string root = MakeProject(folder);
        history->SetProject("id-" + folder, name, root);
        return root;
    }
    // Without a description the file holds only its heading, so "plain" gives "# plain\n", 8
    // bytes. With one, front matter comes first, and the description is written there unquoted.
    static void AddSkill(const std::string& folder, const std::string& description = "")
    {
        std::string text = "# " + folder + "\n";
        if (!description.empty())
            text = "---\nname: " + folder + "\ndescription: " + description + "\n---\n" + text;
        vt_test::WriteFile(ProjectManager::GetSkillsDir() + "/" + folder + "/SKILL.md", text);
    }
    static std::string Skills() { return ProjectManager::GetSkillsDir(); }
};

// Lists the notes from disk at each call and uses the production formatter, so the expected text
// follows whatever notes exist. Comparisons against it pin where the index stands in the block and
// that it is current, not its wording.
std::string NotesIndex()
{
    return BuildNotesIndexBlock(ListNoteFiles());
}

// Counts lines that start with the prefix; rfind with position 0 can match only at the start of
// the line. A last line without a line break is counted too.
size_t CountLines(const std::string& text, const std::string& prefix)
{
    size_t n = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

TEST_F(BuilderTest, WithoutSkillsOrProjectTheBlockIsExactlyTheNotesIndex)
{
    EXPECT_EQ(builder.BuildActiveProjectContextBlock(), NotesIndex());
    vt_test::WriteFile(GetNotesRootDir() + "/paths.md", "home: /home\n");
    // The clock has not moved, so without this the listing taken before paths.md was written could
    // still be used.
    builder.Invalidate();
    const std::string block = builder.BuildActiveProjectContextBlock();
    EXPECT_EQ(block, NotesIndex());
    EXPECT_NE(block.find("paths.md"), std::string::npos);
}

TEST_F(BuilderTest, ProjectWithoutSkillsGolden)
{
    const std::string root = Attach("Acme", "Acme Co");
    // The blank lines and the indent around the text are there to be trimmed: the expected
    // contract section holds just "Build the thing." between its markers.
    vt_test::WriteFile(root + "/PROJECT.md", "\n  Build the thing.\n\n");
    // 1536 bytes are one and a half times 1024, which must be shown as "1.5 KB". The two workflow
    // files below are 5 and 9 bytes and appear as "5 B" and "9 B".
    vt_test::WriteFile(root + "/Sources/brief.txt", std::string(1536, 'b'));
    vt_test::WriteFile(root + "/Workflows/Close/WORKFLOW.md", "steps");
    vt_test::WriteFile(root + "/Workflows/Close/tally.py", "print(1)\n");
    const std::string block = builder.BuildActiveProjectContextBlock();
    // Must hold before the substr below, which cuts off the index by its length and compares all
    // that remains.
    ASSERT_EQ(block.rfind(NotesIndex(), 0), 0u) << block;
    // The workflow's shown name and both paths are taken from the manager, so this test fixes how
    // the block prints them and not how the manager derives them.
    const std::vector<ProjectWorkflowInfo> workflows = ProjectManager::ListProjectWorkflows(root);
    const std::vector<ProjectWorkflowScriptInfo> scripts = ProjectManager::ListProjectWorkflowScripts(root);
    ASSERT_EQ(workflows.size(), 1u);
    ASSERT_EQ(scripts.size(), 1u);
    const std::string expected =
        "Active project:\n"
        "  Name: Acme Co\n"
        "  Root: " + root + "\n"
        "  PROJECT.md: " + root + "/PROJECT.md\n"
        "  Sources folder: " + root + "/Sources\n"
        "  Project Workflows folder: " + root + "/Workflows\n"
        "  This is a long-lived project folder attached to the current chat. Chat workspace files remain separate "
        "from project files.\n"
        "  PROJECT.md is loaded into this system prompt on every request while the project is attached. Treat it as "
        "the project contract for project-related work.\n"
        "  Project-relative paths are supported by tools for the standard project lanes: Inputs/, Outputs/, "
        "Workflows/, Sources/, Templates/, PROJECT.md, and project.json resolve under the active project root. Use "
        "those short project-relative paths for durable project files instead of writing them to the chat "
        "workspace.\n"
        "  The active project root is an allowed write root for write/mkdir/edit/delete. Other arbitrary relative "
        "paths still resolve against the chat workspace, so prefer the standard project lane prefixes above for "
        "project files.\n"
        "  Follow PROJECT.md for project-related requests. For unrelated general questions or casual chat, answer "
        "normally and do not force the request into this project.\n"
        "  Do not invent project sources, templates, workflows, or policies that are not provided. Do not modify "
        "PROJECT.md or other project files unless the user explicitly asks.\n"
        "  Project-aware file use: when the user asks to inspect, summarize, open, extract, report on, or fill a file "
        "that appears in Project Sources, use the listed project source path or the source filename with the "
        "appropriate read/open/helper tool. Source files are read-only reference inputs; built-in helper artifacts "
        "still save to the chat folder unless a project workflow or the user explicitly asks for a project output "
        "path.\n"
        "  Project workflows: workflow files are reusable Markdown instruction plans in Workflows/. When the user "
        "asks to run or use a workflow, read the relevant workflow file first, then follow its steps using normal "
        "tools and approval rules. A workflow file is not automatic code execution by itself.\n"
        "  Project workflow Python scripts: optional .py helper scripts may live in Workflows/. Do not run a project "
        "workflow script unless the workflow file or user request calls for it. python_run_script can run an active "
        "project's workflow script by filename or in-lane path; if the script needs runtime inputs, put the script "
        "filename/path on the first args line and each optional command-line argument on its own later line. "
        "read/open/ls/write/edit/delete/mkdir can use Workflows/... project-relative paths; scripts run from the "
        "conversation workspace and can infer the project root from their own file path.\n"
        "  Notes about this project live in the user's Notes folder (see User notes), in projects/<project name>.md "
        "-- not in the project folder.\n"
        "  Project source files in Sources/ (names and paths only; use tools/helpers to inspect contents when "
        "needed):\n"
        "    - brief.txt (1.5 KB)\n"
        "      " + root + "/Sources/brief.txt\n"
        "  Project workflow files in Workflows/ (read the workflow file before running/using it):\n"
        "    - " + workflows[0].name + " (5 B)\n"
        "      " + workflows[0].path + "\n"
        "  Project workflow Python scripts in Workflows/ (run only after reading the matching workflow and only when "
        "needed):\n"
        "    - tally.py (9 B)\n"
        "      " + scripts[0].path + "\n"
        "\n"
        "Project contract loaded from PROJECT.md:\n"
        "--- PROJECT.md START ---\n"
        "Build the thing.\n"
        "--- PROJECT.md END ---\n";
    EXPECT_EQ(block.substr(NotesIndex().size()), expected);
    EXPECT_EQ(block.find("Vantorell Skills"), std::string::npos);
}

TEST_F(BuilderTest, EmptyProjectListsSayNoneAndTheSkillsSectionLeadsTheBlock)
{
    // An empty project name is not replaced by the folder's: the block keeps "  Name: " with
    // nothing after it.
    Attach("Empty", "");
    // Added before "plain" but listed after it, which shows that the order comes from the names
    // and not from creation.
    AddSkill("weekly-report", "Summarise the week's notes.");
    AddSkill("plain");
    const std::string block = builder.BuildActiveProjectContextBlock();
    const std::string skills =
        "Vantorell Skills (cross-project; available even when no project is attached):\n"
        "  Folder: " + Skills() + "\n"
        "  Skill execution grounding rule: when the user asks to use, run, invoke, or continue a named Skill, the "
        "first tool call for that Skill request MUST read the listed SKILL.md contract path, even if that Skill was "
        "just drafted or used earlier in this same chat. Do not run a Skill helper, shell command, or one-off "
        "replacement before reading the saved Skill contract.\n";
    ASSERT_EQ(block.rfind(skills, 0), 0u) << block;
    // One unbroken search string, so it also fixes the order of the sections: Skills, then the
    // notes index, then the project. The Skill without a description gets no Description line. The
    // second size is computed from the file because its front matter makes it longer.
    const std::string entries =
        "  Skills (read the listed SKILL.md contract path before using one):\n"
        "    - plain contract (8 B)\n"
        "      SKILL.md: " + Skills() + "/plain/SKILL.md\n"
        "    - weekly-report contract (" +
        VtHumanBytes(std::filesystem::file_size(Skills() + "/weekly-report/SKILL.md")) + ")\n"
        "      SKILL.md: " + Skills() + "/weekly-report/SKILL.md\n"
        "      Description: Summarise the week's notes.\n" + NotesIndex() + "Active project:\n  Name: \n";
    EXPECT_NE(block.find(entries), std::string::npos) << block;
    // Searched one by one, since the block has other text around these lines.
    for (const char* line : {"  Project sources: none attached yet.\n", "  Project workflows: none created yet.\n",
                             "  Project workflow Python scripts: none created yet.\n"})
        EXPECT_NE(block.find(line), std::string::npos) << line;
}

TEST_F(BuilderTest, ThirtySkillsAreListedAndTheRestCounted)
{
    // A null "more" means that the line counting the unlisted Skills must be absent.
    struct Case {
        int skills;
        const char* more;
    };
    for (const Case& c : {Case{30, nullptr}, Case{31, "    - (1 more Skills not listed -- ls the Skills folder to see "
                                                      "them all)\n"}}) {
        // Both cases share one Skills folder, so what the first one created has to go before the
        // second counts its own.
        std::filesystem::remove_all(Skills());
        // The zero padding makes name order equal number order: skill-00 to skill-29 are the
        // thirty listed, and skill-30 is the one left over in the second case.
        for (int i = 0; i < c.skills; ++i)
            AddSkill("skill-" + std::string(i < 10 ? "0" : "") + std::to_string(i));
        builder.Invalidate();
        const std::string block = builder.BuildActiveProjectContextBlock();
        // Each listed Skill has exactly one line with this prefix, so counting these lines counts
        // the entries.
        EXPECT_EQ(CountLines(block, "      SKILL.md: "), 30u) << c.skills;
        EXPECT_EQ(block.find("skill-30 contract"), std::string::npos);
        if (c.more) {
            // The remainder line must follow the last listed entry directly, with nothing between
            // them.
            EXPECT_NE(block.find(std::string("      SKILL.md: ") + Skills() + "/skill-29/SKILL.md\n" + c.more),
                      std::string::npos);
        } else {
            EXPECT_EQ(block.find("more Skills not listed"), std::string::npos);
        }
    }
}

TEST(SkillDisplayName, FolderOfTheContractElseTheRecordName)
{
    // The shown name is the path component just before the file name, with either kind of slash as
    // separator. Where that component is missing or empty, as in "SKILL.md", "/SKILL.md" and
    // "a//SKILL.md", the record's own name is used unchanged.
    struct Case {
        const char* path;
        const char* shown;
    };
    for (const Case& c : {Case{"/home/u/Vantorell/Skills/weekly-report/SKILL.md", "weekly-report"},
                          Case{"SKILL.md", "rec.workflow.md"}, Case{"/SKILL.md", "rec.workflow.md"},
                          Case{"C:\\Skills\\report\\SKILL.md", "report"}, Case{"a//SKILL.md", "rec.workflow.md"},
                          Case{"report/SKILL.md", "report"}}) {
        EXPECT_EQ(VtSkillDisplayNameFromContractPath({"rec.workflow.md", c.path, 0}), c.shown) << c.path;
    }
}

TEST_F(BuilderTest, FortyFiveSourcesGiveThirtyLinesWhileTheStripCountsAll)
{
    const std::string root = Attach("Big", "Big");
    // Numbers from 100 to 144 have equal width, so they sort as numbers. The thirty shown are s100
    // to s129, and s130 is the first one left out.
    for (int i = 0; i < 45; ++i)
        vt_test::WriteFile(root + "/Sources/s" + std::to_string(100 + i) + ".txt", "x");
    const std::string block = builder.BuildActiveProjectContextBlock();
    // The path line below each entry is indented by six spaces, so it does not match this prefix
    // and each file counts once.
    EXPECT_EQ(CountLines(block, "    - s1"), 30u);
    EXPECT_EQ(block.find("s130.txt"), std::string::npos);
    // The limit applies to the printed lines only; the strip reports all 45 files.
    EXPECT_EQ(builder.GetProjectStripCounts(root).source_count, 45);
}

TEST_F(BuilderTest, ContractIsCutOrReportedWhenItCannotBeLoaded)
{
    // The tail is the exact end of the block. For a contract that was not loaded, it starts with
    // the last project line, which proves that no START or END marker was printed in between.
    struct Case {
        const char* label;
        std::string content;  // "-" : no file
        std::string tail;
    };
    // The long contract has 9000 characters, so 1000 are dropped. The truncation note stands after
    // the END marker and so cannot be read as part of the contract.
    const std::string cut(8000, 'p');
    const Case cases[] = {
        {"long", std::string(9000, 'p'),
         "--- PROJECT.md START ---\n" + cut +
             "\n--- PROJECT.md END ---\nProject contract note: PROJECT.md was truncated to the first 8000 "
             "characters.\n"},
        {"blank", "\n   \n\t\n", "  Project workflow Python scripts: none created yet.\nPROJECT.md was not loaded: "
                                 "PROJECT.md is blank.\n"},
        {"missing", "-", "  Project workflow Python scripts: none created yet.\nPROJECT.md was not loaded: "
                         "PROJECT.md is missing.\n"},
    };
    for (const Case& c : cases) {
        const std::string root = Attach(c.label, c.label);
        if (c.content != "-")
            vt_test::WriteFile(root + "/PROJECT.md", c.content);
        // One builder serves all cases under a clock that stands still, so each new project needs
        // the caches dropped.
        builder.Invalidate();
        const std::string block = builder.BuildActiveProjectContextBlock();
        // Without this check a block shorter than the tail would wrap the unsigned subtraction
        // below, and substr would throw instead of reporting a failure.
        ASSERT_GE(block.size(), c.tail.size());
        EXPECT_EQ(block.substr(block.size() - c.tail.size()), c.tail) << c.label;
    }
}

TEST_F(BuilderTest, IdOrRootAloneIsNoProject)
{
    // The folder really exists, so in the second round it is the missing id alone that makes the
    // project count as absent.
    const std::string root = MakeProject("Half");
    for (const auto& [id, rootText] : {std::pair<std::string, std::string>{"id", ""}, {"", root}}) {
        history->SetProject(id, "Half", rootText);
        builder.Invalidate();
        // The signature and the text are checked separately, because both must treat half a
        // project as none.
        EXPECT_FALSE(builder.BuildCacheSignature().has_project);
        EXPECT_EQ(builder.BuildActiveProjectContextBlock(), NotesIndex());
    }
}

TEST_F(BuilderTest, SignatureIsReusedForTwoSecondsOfTheClock)
{
    AddSkill("first");
    const std::string before = builder.BuildActiveProjectContextBlock();
    AddSkill("second");
    // One nanosecond short of two seconds: the Skill just added is on disk, but the block is still
    // the earlier one.
    now += 1'999'999'999;
    EXPECT_EQ(builder.BuildActiveProjectContextBlock(), before);
    // The limit is exclusive: at an age of exactly two seconds the folders are listed again.
    now += 1;  // 2,000,000,000 ns after the signature
    const std::string after = builder.BuildActiveProjectContextBlock();
    EXPECT_NE(after.find("    - second contract"), std::string::npos);

    // Invalidate lists again at once; an unchanged disk gives the same text.
    AddSkill("third");
    builder.Invalidate();
    EXPECT_NE(builder.BuildActiveProjectContextBlock().find("    - third contract"), std::string::npos);
    builder.Invalidate();
    // Compares the cached path with the direct one, fed with fresh listings of Skills and notes.
    // The other inputs are empty because no project is attached.
    EXPECT_EQ(builder.BuildActiveProjectContextBlock(), builder.BuildActiveProjectContextBlockFresh({
        ProjectManager::ListSkills(0), ListNoteFiles(), "", {}, {}, {}}));
}

TEST_F(BuilderTest, StripCountsAreCachedPerRootAndReuseTheInventory)
{
    const std::string a = Attach("A", "A");
    // Only created, never attached, so its counts cannot come from the inventory kept for the
    // conversation's project.
    const std::string b = MakeProject("B");
    vt_test::WriteFile(a + "/Sources/one.txt", "1");
    vt_test::WriteFile(b + "/Sources/one.txt", "1");
    // Lists A while it holds a single source; the next check depends on this listing being kept.
    builder.BuildCacheSignature();
    vt_test::WriteFile(a + "/Sources/two.txt", "2");
    // Taken from the inventory of the signature: the new file is not listed.
    EXPECT_EQ(builder.GetProjectStripCounts(a).source_count, 1);
    // Another root is listed afresh although the cached counts are young.
    vt_test::WriteFile(b + "/Sources/two.txt", "2");
    EXPECT_EQ(builder.GetProjectStripCounts(b).source_count, 2);
    vt_test::WriteFile(b + "/Sources/three.txt", "3");
    // The age is counted from B's own listing above, where two files were found. The third file
    // stays uncounted until the next nanosecond is added.
    now += 1'999'999'999;
    EXPECT_EQ(builder.GetProjectStripCounts(b).source_count, 2);
    now += 1;
    EXPECT_EQ(builder.GetProjectStripCounts(b).source_count, 3);
    // Drops A's inventory as well, so two.txt, written near the start, is counted at last.
    builder.Invalidate();
    EXPECT_EQ(builder.GetProjectStripCounts(a).source_count, 2);
}

TEST_F(BuilderTest, ChangeBeyondTheThirtiethEntryIsSeenThroughCountOrFolderTime)
{
    const std::string root = Attach("Many", "Many");
    const std::string sources = root + "/Sources";
    // Files s100 to s130: the last is number 31, one past the entries that are examined singly.
    for (int i = 0; i < 31; ++i)
        vt_test::WriteFile(sources + "/s" + std::to_string(100 + i) + ".txt", "x");
    // Access time and modification time, in that order. Pinning the folder to a fixed old time
    // makes the later comparisons independent of how finely the file system keeps time.
    const timespec old[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, sources.c_str(), old, 0), 0);
    const ProjectContextBuilder::CacheSignature first = builder.BuildCacheSignature();

    // The 31st file grows: neither count nor folder time moves, so the signature stays.
    vt_test::WriteFile(sources + "/s130.txt", "longer");
    // Sets the folder's time back in case the write moved it, so that only the size of file 31
    // differs.
    ASSERT_EQ(::utimensat(AT_FDCWD, sources.c_str(), old, 0), 0);
    builder.Invalidate();
    const ProjectContextBuilder::CacheSignature grown = builder.BuildCacheSignature();
    EXPECT_EQ(grown.sources_fingerprint, first.sources_fingerprint);
    EXPECT_EQ(grown.sources_dir_mtime, first.sources_dir_mtime);

    // Renamed: the folder's own time changes.
    std::filesystem::rename(sources + "/s130.txt", sources + "/s199.txt");
    builder.Invalidate();
    const ProjectContextBuilder::CacheSignature renamed = builder.BuildCacheSignature();
    EXPECT_NE(renamed.sources_dir_mtime, first.sources_dir_mtime);
    EXPECT_EQ(renamed.sources_fingerprint, first.sources_fingerprint);

    // One more file: the count changes the fingerprint.
    ASSERT_EQ(::utimensat(AT_FDCWD, sources.c_str(), old, 0), 0);
    vt_test::WriteFile(sources + "/s200.txt", "x");
    ASSERT_EQ(::utimensat(AT_FDCWD, sources.c_str(), old, 0), 0);
    builder.Invalidate();
    EXPECT_NE(builder.BuildCacheSignature().sources_fingerprint, first.sources_fingerprint);
}

// A note's text counts wherever the index can show it: every file of a short listing, only the
// files in the folder root once the names alone force the per-subfolder summary. Each rewrite
// keeps the file's time (the same clock tick) and changes only its size and text.
TEST_F(BuilderTest, NoteTextCountsWhereTheIndexCanShowIt)
{
    const std::string notes = GetNotesRootDir();
    const timespec tick[2] = {{5000, 0}, {5000, 0}};
    // The ASSERT inside returns from this lambda only; the test itself goes on after a failed
    // utimensat.
    auto rewrite = [&](const std::string& name, const std::string& text) {
        vt_test::WriteFile(notes + "/" + name, text);
        ASSERT_EQ(::utimensat(AT_FDCWD, (notes + "/" + name).c_str(), tick, 0), 0);
    };
    // Invalidates first because the clock never moves here; otherwise each call could return the
    // signature it is meant to be compared with.
    auto fingerprint = [&] {
        builder.Invalidate();
        return builder.BuildCacheSignature().notes_fingerprint;
    };
    rewrite("root.md", "root\n");
    rewrite("sub/inner.md", "inner\n");
    // With two notes the index can show the text of both, so a change in the subfolder has to
    // alter the fingerprint.
    const uint64_t short_listing = fingerprint();
    rewrite("sub/inner.md", "inner, longer\n");
    EXPECT_NE(fingerprint(), short_listing);

    // 100 names of 20 bytes overflow 2048 bytes whatever the files say.
    for (int i = 0; i < 100; ++i)
        rewrite("sub/n" + std::to_string(1000 + i) + ".md", "x\n");
    const uint64_t summarized = fingerprint();
    const std::string block = builder.BuildActiveProjectContextBlock();
    // Size and text change while the time stays the same. The summary cannot show this text, so a
    // new fingerprint would only cause a needless rebuild.
    rewrite("sub/inner.md", "inner, longer still\n");
    EXPECT_EQ(fingerprint(), summarized);
    EXPECT_EQ(builder.BuildActiveProjectContextBlock(), block);
    // Compared with an index made from the current disk, which proves that the unchanged block is
    // correct and not just old.
    EXPECT_EQ(block, NotesIndex());
    // A note in the folder root keeps its own line with its text even in the summary, so its
    // content still counts.
    rewrite("root.md", "root, longer\n");
    const uint64_t root_changed = fingerprint();
    EXPECT_NE(root_changed, summarized);
    EXPECT_NE(builder.BuildActiveProjectContextBlock().find("root.md -- root, longer"), std::string::npos);
    // Same text as its neighbours but a new name: names in a subfolder count even where their text
    // does not.
    rewrite("sub/n2000.md", "x\n");
    EXPECT_NE(fingerprint(), root_changed);
}

TEST_F(BuilderTest, BlockReachesTheServerByteForByte)
{
    const std::string root = Attach("Wire", "Wire \xC3\xA9t\xC3\xA9");
    // The quotes, the backslash and the tab need escaping in JSON, and the dash is three bytes of
    // UTF-8. Together they show any step that escapes twice, drops a byte or re-encodes.
    vt_test::WriteFile(root + "/PROJECT.md", "Quotes \" backslash \\ tab\t and \xE2\x80\x94 dash.\n");
    AddSkill("report", "Weekly \"report\" \xE2\x9C\x93");
    const std::string prompt = "Preamble.\n\n" + builder.BuildActiveProjectContextBlock();
    // Added after the prompt is built; the request then carries both, with the prompt as its first
    // message.
    history->AddUserMessage("hello", "", {});
    const std::string body = history->BuildChatRequestJson("m", true, prompt, 8192, "", false, false, false);

    vt_test::StandInServer server(R"({"request_log":"@LOG@"})");
    ASSERT_TRUE(server.ready());
    // Declared before the client, which holds a pointer to it, so the sink is destroyed last.
    vt_test::EventSink events;
    ChatClient client(&events, events.alive);
    ASSERT_TRUE(client.SendMessage("m", server.BaseUrl(), body, 1));
    ASSERT_TRUE(events.WaitForEnd());
    // The end of the reply and the log entry are separate events, so the log is awaited as well
    // before it is read.
    ASSERT_TRUE(server.WaitForLog("chat/completions"));

    std::istringstream log(server.RequestLog());
    std::string line;
    std::string system;
    // Used twice per matching entry: each log line is a JSON object whose "body" is itself a
    // string of JSON, which needs a second parse.
    Poco::JSON::Parser parser;
    while (std::getline(log, line)) {
        auto entry = parser.parse(line).extract<Poco::JSON::Object::Ptr>();
        // Entries for other targets are passed over, as their bodies need not hold any messages.
        if (entry->optValue<std::string>("target", "") != "/v1/chat/completions")
            continue;
        parser.reset();
        auto request = parser.parse(entry->getValue<std::string>("body")).extract<Poco::JSON::Object::Ptr>();
        // Message 0 is the system message. If no entry matched, the string would stay empty and
        // the comparison below would fail.
        system = request->getArray("messages")->getObject(0)->getValue<std::string>("content");
    }
    // The text has been encoded and decoded again by now, so equality means that the server reads
    // exactly what the builder wrote.
    EXPECT_EQ(system, prompt);
}

}  // namespace
