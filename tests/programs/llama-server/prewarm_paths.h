// The stand-in's "/apply-template" and "/completion", the two paths of prompt prewarm:
//
//   POST /apply-template   renders the chat request's "messages" in the ChatML form of the
//                          captured answer: {"prompt": "<|im_start|>role\ncontent<|im_end|>\n...
//                          <|im_start|>assistant\n"}; a body that is not JSON gets the captured
//                          500. VT_STANDIN_NO_APPLY_TEMPLATE=1 answers 404 "File Not Found", as
//                          servers from before the path existed do.
//   POST /completion       the captured non-streamed one-token answer; "tokens_evaluated" and
//                          "timings.prompt_n" are the prompt's bytes / 4 (at least 1),
//                          "timings.cache_n" 0. VT_STANDIN_COMPLETION_STALL_MS=n holds the answer
//                          back n ms (a slow evaluation), ending early when the client leaves.
//
// Scripted routes of the scenario (scenario.h) still take precedence over both.
#pragma once

#include <optional>

#include "scenario.h"

namespace standin {

std::optional<Reply> PrewarmPathReply(const Request& request, const Options& options);

}  // namespace standin
