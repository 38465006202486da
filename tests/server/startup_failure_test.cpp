// Reading failed launches: log tails, advice, and which failures earn a retry.
#include <gtest/gtest.h>

#include "server/server_health_thread.h"
#include "app/base/ascii_case.h"
#include "server/startup_failure.h"
#include "tests/support/test_env.h"

TEST(ReadLogTail, LastBytesFromALineStart)
{
    const std::string dir = vt_test::MakeTempDir("logs");
    std::string big;
    for (int i = 0; big.size() < 10000; ++i)
        big += "line " + std::to_string(i) + " of the server log\n";
    big.resize(10000);
    ASSERT_TRUE(vt_test::WriteFile(dir + "/big.log", big));
    const std::string tail = ReadLogTail(dir + "/big.log", 4096);
    std::string last = big.substr(big.size() - 4096);
    last.erase(0, last.find('\n') + 1);
    EXPECT_EQ(tail, last);

    ASSERT_TRUE(vt_test::WriteFile(dir + "/small.log", std::string(100, 'x')));
    // A file shorter than the limit comes back whole.
    EXPECT_EQ(ReadLogTail(dir + "/small.log", 4096), std::string(100, 'x'));
    ASSERT_TRUE(vt_test::WriteFile(dir + "/oneline.log", std::string(5000, 'y')));
    EXPECT_EQ(ReadLogTail(dir + "/oneline.log", 4096), std::string(4096, 'y'));  // no line feed: nothing cut
    ASSERT_TRUE(vt_test::WriteFile(dir + "/empty.log", ""));
    // An empty file and a missing one give the same result, so a caller can't tell them apart from
    // the tail.
    EXPECT_EQ(ReadLogTail(dir + "/empty.log", 4096), "");
    EXPECT_EQ(ReadLogTail(dir + "/missing.log", 4096), "");
}

TEST(ServerLogHints, RulesInOrder)
{
    // The phrase is matched without regard to case, but the architecture name is quoted as the log
    // spells it. Calling rfind with position 0 tests for a prefix, so the rest of the advice can
    // change without touching this check.
    EXPECT_EQ(server_log_hints::Explain("llama_model_load: UNKNOWN MODEL ARCHITECTURE: 'MyArch-V2' here")
                  .rfind("This model uses the 'MyArch-V2' architecture,", 0),
              0u);
    // Without a closing quote the name is left empty instead of taking in the rest of the log.
    EXPECT_EQ(server_log_hints::Explain("unknown model architecture: 'unterminated")
                  .rfind("This model uses the '' architecture,", 0),
              0u);
    // The log holds a memory failure and a bad magic number; the memory advice is the one that
    // must be given.
    const std::string memory = server_log_hints::Explain("ggml: Out Of Memory\ngguf: invalid magic");
    EXPECT_EQ(memory.rfind("The model didn't fit in memory.", 0), 0u);
    EXPECT_EQ(server_log_hints::Explain("tensor data is not within the file bounds"),
              "The model file looks damaged or incomplete. Delete it in Manage Models and download it again.");
    // Text that matches no rule gives an empty string, not a general piece of advice.
    EXPECT_EQ(server_log_hints::Explain("all good"), "");
    // No text points at a macOS bundle or installer.
    for (const char* tail : {"unknown model architecture: 'x'", "failed to allocate", "invalid magic"}) {
        EXPECT_EQ(server_log_hints::Explain(tail).find(".app"), std::string::npos);
        EXPECT_EQ(server_log_hints::Explain(tail).find("brew"), std::string::npos);
    }
}

TEST(StartupFailure, MtpAndTemplateClassification)
{
    using vt_ascii::Lower;
    // The two flags are independent: the first row sets both. A feature's name is not enough for
    // the MTP flag: "nextn_predict_layers = 1" is ordinary output, while the same name with
    // "assert failed" is a failure. The draft-mtp row has an error word and still counts only as a
    // template failure.
    const struct {
        const char* text;
        bool mtp, tmpl;
    } cases[] = {
        {"Failed to load draft model (jinja mentioned too)", true, true},
        {"draft-mtp ERROR while loading; chat template missing", false, true},
        {"nextn_predict_layers = 1", false, false},
        {"nextn_predict_layers: assert failed", true, false},
        {"creating speculative implementation: out of memory", true, false},
        {"MTP context could not allocate", true, false},
        {"common_chat_templates_init: failed to parse template", false, true},
        {"Unsupported chat template", false, true},
        {"model loaded, then crashed", false, false},
    };
    for (const auto& c : cases) {
        // The classifiers are given lower-cased text, while the rows keep mixed case as a log
        // would have it.
        EXPECT_EQ(startup_failure::LooksLikeMtpFailure(Lower(c.text)), c.mtp) << c.text;
        EXPECT_EQ(startup_failure::LooksLikeTemplateFailure(Lower(c.text)), c.tmpl) << c.text;
    }
}

TEST(StartupFailure, MessageShapes)
{
    const std::string dir = vt_test::MakeTempDir("msg");
    // A time-out without log output says where the log is; an exit does not.
    EXPECT_EQ(BuildStartupErrorMessage("Server did not become ready within 120 seconds.", dir + "/none.log", true),
              "Server did not become ready within 120 seconds.\n\nSee log: " + dir + "/none.log");
    EXPECT_EQ(BuildStartupErrorMessage("llama-server exited (code 1) before becoming ready.", dir + "/none.log", false),
              "llama-server exited (code 1) before becoming ready.");
    ASSERT_TRUE(vt_test::WriteFile(dir + "/s.log", "loading\nfailed to allocate buffer\n"));
    // Paragraphs come in a fixed order: the caller's sentence, the advice found in the log, then
    // the log's tail. The flag is true here, but with output to quote the "See log" line is left
    // out.
    EXPECT_EQ(BuildStartupErrorMessage("First.", dir + "/s.log", true),
              "First.\n\nThe model didn't fit in memory. Try a smaller download of the same model (a lower quant such "
              "as Q4 instead of Q8) or a shorter context length in Settings.\n\nLast log output:\nloading\nfailed to "
              "allocate buffer\n");
}

// The window shows a failed launch in words; the server's last error line and its log go to
// the details.
TEST(StartupFailure, TranscriptShowsWordsAndLeavesTheServerLinesToTheDetails)
{
    // Several lines mention an error or a failure, and "main: bye" and blank lines follow them.
    // The line to pick is the last one reporting an error, not the last line of the log.
    const std::string tail =
        "main: build = 1\nllama_model_load: error loading model: tensor 'x' data is not within bounds\n"
        "llama_load_model_from_file: failed to load model\nsrv load_model: exiting due to model loading error\n"
        "main: bye\n\n";
    // An empty errorLine marks a message without a log section; its details must then be empty.
    struct Case {
        std::string message, shown, errorLine;
    };
    // The second row has no error line, so the last non-blank line stands in, trimmed of its
    // spaces. The third has no "Last log output:" part and is shown unchanged. In the fourth the
    // 407-character line is cut to 237 characters plus "...", 240 in all.
    const Case cases[] = {
        {"llama-server exited (code 1) before becoming ready.\n\nLast log output:\n" + tail,
         "llama-server exited (code 1) before becoming ready.", "srv load_model: exiting due to model loading error"},
        {"First.\n\nAdvice here.\n\nLast log output:\nloading\n  just stopped  \n", "First.\n\nAdvice here.",
         "just stopped"},
        {"Server did not become ready within 120 seconds.\n\nSee log: /x.log",
         "Server did not become ready within 120 seconds.\n\nSee log: /x.log", ""},
        {"First.\n\nLast log output:\nerror: " + std::string(400, 'z'), "First.",
         "error: " + std::string(230, 'z') + "..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::string details;
        EXPECT_EQ(startup_failure::ForTranscript(c.message, details), c.shown);
        if (c.errorLine.empty()) {
            EXPECT_EQ(details, "");
            continue;
        }
        // Only the start of the details is compared, since the log text follows the heading.
        EXPECT_EQ(details.rfind("The server's last error line:\n" + c.errorLine + "\n\nThe end of its log:\n", 0), 0u)
            << details;
    }
}

// A server that was ready and ended: how it ended in words, and at most its last six log lines.
TEST(StartupFailure, AStoppedServerIsDescribedByItsStatusAndLastLogLines)
{
    // Eight numbered lines with a blank one and a carriage return among them. Blank lines are
    // dropped before the last six are taken, so the result runs from l3 to l8, and l3 loses its
    // carriage return.
    const std::string eight = "l1\nl2\nl3\r\nl4\n\nl5\nl6\nl7\nl8\n";
    struct Case {
        int code;
        std::string tail, said;
    };
    const std::string advice = ". Your next message will start it again.";
    // Codes above 128 follow the shell's convention of 128 plus the signal number: 137 is signal 9
    // and 134 is signal 6. A code of -1 means the status is unknown. A tail of nothing but white
    // space counts as empty, so the last row has no log heading.
    const Case cases[] = {
        {3, "", "The local model server stopped (exit status 3)" + advice},
        {0, "bye\n", "The local model server stopped (exit status 0)" + advice + "\n\nLast lines of its log:\nbye"},
        {137, "", "The local model server stopped (ended by signal 9 (SIGKILL))" + advice},
        {134, "GGML_ASSERT(x) failed", "The local model server stopped (ended by signal 6 (SIGABRT))" + advice +
                                           "\n\nLast lines of its log:\nGGML_ASSERT(x) failed"},
        {-1, eight, "The local model server stopped (exit status unknown)" + advice +
                        "\n\nLast lines of its log:\nl3\nl4\nl5\nl6\nl7\nl8"},
        {1, "\n\n  \n", "The local model server stopped (exit status 1)" + advice},
    };
    for (const Case& c : cases)
        EXPECT_EQ(startup_failure::StoppedAfterReady(c.code, c.tail), c.said) << c.code << " " << c.tail;
}
