// Captured output made valid UTF-8, a helper's JSON answer read, and oversized script output
// saved to ToolOutputs with a preview in its place.
#include <gtest/gtest.h>

#include "tests/tools/python/python_test_support.h"
#include "tools/python/run_output.h"
#include "app/base/path_text.h"

namespace {

std::string Lines(int n)
{
    std::string text;
    for (int i = 1; i <= n; ++i)
        text += "line " + std::to_string(i) + "\n";
    return text;
}

TEST(PythonRunOutput, Utf8IsRepaired)
{
    EXPECT_EQ(NormalizeProcessOutputUtf8("ok \xE2\x82"), "ok ") << "a cut-off sequence is dropped";
    EXPECT_EQ(NormalizeProcessOutputUtf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(NormalizeProcessOutputUtf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD") << "surrogate";
    EXPECT_EQ(NormalizeProcessOutputUtf8("\xC0\xAF x \xE2\x82"), "\xEF\xBF\xBD\xEF\xBF\xBD x ");
    EXPECT_EQ(NormalizeProcessOutputUtf8("\xF4\x8F\xBF\xBF"), "\xF4\x8F\xBF\xBF");
    EXPECT_EQ(NormalizeProcessOutputUtf8("\xE2\x82x"), "\xEF\xBF\xBDx") << "a cut sequence inside the text";
}

TEST(PythonRunOutput, JsonFieldsAndStems)
{
    std::string value;
    ASSERT_TRUE(JsonStringField(R"({"ok": true, "output_path": "/a/b \"c\".md"})", "output_path", value));
    EXPECT_EQ(value, "/a/b \"c\".md");
    ASSERT_TRUE(JsonStringField(R"({"output_path": null, "x": "next"})", "output_path", value));
    EXPECT_EQ(value, "x") << "the next quoted text, whatever it belongs to";
    EXPECT_FALSE(JsonStringField(R"({"output_path": "open)", "output_path", value));
    EXPECT_EQ(vt_path::FileName("/a/b/"), "");
    EXPECT_EQ(SafeOutputStemForTool("python_run_script analyze.py", "f"), "python_run_script_analyze.py");
    EXPECT_EQ(SafeOutputStemForTool("!!!", "fallback"), "fallback");
}

TEST(PythonRunOutput, OversizedStreamsAreSavedWithPreview)
{
    const python_test::ChatTree tree = python_test::MakeChatTree();
    const std::string tool_outputs = tree.chat + "/ToolOutputs";
    {
        PythonRunResult r("python_run_script");
        r.stdout_text = std::string(16384, 'x');
        r.stderr_text = Lines(120);
        ApplyOversizedOutputRule(r, tree.workspace);
        EXPECT_TRUE(r.artifacts.empty()) << "16,384 bytes and 120 lines stay inline";
        r.stdout_text += "y";
        ApplyOversizedOutputRule(r, tree.workspace);
        ASSERT_EQ(r.artifacts.size(), 1u);
        EXPECT_EQ(r.artifacts[0].disk_path, tool_outputs + "/python_run_script_stdout.txt");
        EXPECT_NE(r.stdout_text.find("Showing preview of 1 captured line."), std::string::npos);
    }
    PythonRunResult r("python_run_script");
    r.command = "python_run_script analyze.py";
    r.stdout_text = Lines(200);
    ApplyOversizedOutputRule(r, tree.workspace);
    const std::string saved = tool_outputs + "/python_run_script_analyze.py_stdout.txt";
    ASSERT_EQ(r.artifacts.size(), 1u);
    EXPECT_EQ(r.artifacts[0].disk_path, saved);
    EXPECT_EQ(r.artifacts[0].line_count, 200);
    EXPECT_EQ(vt_test::ReadFile(saved), Lines(200));
    std::string expected = "Large output saved to " + saved + ".\nShowing preview of 200 captured lines.\n\n";
    for (int i = 1; i <= 80; ++i)
        expected += "line " + std::to_string(i) + "\n";
    expected += "\n[... 90 lines omitted; open " + saved + " for full captured output ...]\n\n";
    for (int i = 171; i <= 200; ++i)
        expected += "line " + std::to_string(i) + "\n";
    EXPECT_EQ(r.stdout_text, expected);

    // A 48-byte stem swallows "_stdout"/"_stderr": the second stream takes the "_2" name, and a
    // name already taken is never written over.
    PythonRunResult both("python_run_script");
    both.command = "python_run_script " + std::string(60, 'a');
    both.stdout_text = Lines(130);
    both.stderr_text = Lines(140);
    both.truncated = true;
    ApplyOversizedOutputRule(both, tree.workspace);
    ASSERT_EQ(both.artifacts.size(), 2u);
    const std::string stem = "python_run_script_" + std::string(30, 'a');
    EXPECT_EQ(both.artifacts[0].disk_path, tool_outputs + "/" + stem + ".txt");
    EXPECT_EQ(both.artifacts[1].disk_path, tool_outputs + "/" + stem + "_2.txt");
    EXPECT_EQ(vt_test::ReadFile(both.artifacts[1].disk_path),
              Lines(140) + "\n[Vantorell output capture cap reached; additional output was discarded.]\n");
    EXPECT_NE(both.stderr_text.find("Output hit the capture cap"), std::string::npos);
}

}  // namespace
