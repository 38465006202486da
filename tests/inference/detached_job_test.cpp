// One job at a time for a window: a job that throws gives its message to the failure function on
// the receiver's thread and leaves the runner free for the next job, so a tool call waiting for
// it ends instead of hanging its turn.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "app/base/background_work.h"
#include "inference/detached_job.h"
#include "tests/support/answer_capture.h"

namespace {

using namespace std::chrono_literals;

TEST(DetachedJob, AJobThatThrowsReportsItsErrorAndFreesTheRunner)
{
    vt_test::AnswerCapture<std::string> answers;
    auto alive = vantorell_ui_event_post::MakeAliveFlag();
    DetachedJobRunner jobs(&answers, alive);
    const auto apply = [deliver = answers.Answer()](std::string text) { deliver("answer: " + text); };
    const auto fail = [deliver = answers.Answer()](const std::string& message) { deliver("error: " + message); };

    ASSERT_TRUE(jobs.Start(
        [](const DetachedJobRunner::CancelFlag&) -> std::string { throw std::runtime_error("disk gone"); }, apply,
        fail));
    ASSERT_TRUE(answers.WaitFor(1));
    EXPECT_EQ(answers.Results()[0], "error: disk gone");
    EXPECT_EQ(vt::DrainBackgroundWork(10s), 0);
    EXPECT_FALSE(jobs.IsBusy());

    ASSERT_TRUE(jobs.Start(
        [](const DetachedJobRunner::CancelFlag& cancel) {
            return std::string(cancel->load() ? "cancelled" : "found");
        },
        apply, fail));
    ASSERT_TRUE(answers.WaitFor(2));
    EXPECT_EQ(answers.Results()[1], "answer: found");
    vantorell_ui_event_post::ClearAliveFlag(alive);
}

}  // namespace
