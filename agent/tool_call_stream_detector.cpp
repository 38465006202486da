// The detector keeps its marker searches between pieces: outside a block only a short tail stays
// pending, and inside a block each Feed looks only at the bytes that arrived (plus the few that
// could complete a marker with them), so a long block costs one pass in all.
#include "agent/tool_call_stream_detector.h"

#include <algorithm>
#include <string_view>

#include "agent/tool_call_parser.h"

namespace {

// The longest marker searched for outside a block has 16 bytes, so an unfinished one at the end of
// the input is at most 15 long and stays pending.
constexpr size_t kHoldBackOutside = 16;
// One byte less than "</think>", the only marker that matters there.
constexpr size_t kHoldBackInReasoning = 7;
constexpr size_t kThinkOpenLength = 7;
constexpr size_t kThinkCloseLength = 8;
constexpr size_t kGemmaBareLength = 16;
constexpr size_t kGemmaLength = 17;
constexpr size_t npos = std::string::npos;

}  // namespace

void ToolCallStreamDetector::Reset()
{
    pending_.clear();
    visible_.clear();
    call_ = {};
    latched_ = false;
    inside_block_ = false;
    inside_reasoning_ = false;
    opener_length_ = 0;
    head_ = 0;
    block_think_ = npos;
    block_think_real_ = false;
    for (vt_text::MarkerSearch* s : Searches())
        s->Reset();
}

// Returns true for the one piece that completes the call or exceeds the limit. Later pieces are
// dropped until Reset.
bool ToolCallStreamDetector::Feed(const std::string& piece)
{
    if (latched_)
        return false;
    pending_ += piece;
    bool latched_now = false;
    // One piece may cross several states: "<think>x</think>hi" goes from outside to reasoning and
    // back. A step returns true when the state changed and the remaining bytes need another look.
    for (;;) {
        bool again = false;
        if (inside_block_)
            again = StepInBlock(latched_now);
        else if (inside_reasoning_)
            again = StepInReasoning();
        else
            again = StepOutside();
        if (!again)
            break;
    }
    Compact();
    return latched_now;
}

// `end` is a position in `pending_`, not a length, and must not lie before `head_`. The bytes are
// erased later by Compact.
void ToolCallStreamDetector::Release(size_t end)
{
    visible_.append(pending_, head_, end - head_);
    head_ = end;
}

void ToolCallStreamDetector::Compact()
{
    if (head_ == 0)
        return;
    pending_.erase(0, head_);
    // Every stored offset must move with the erased bytes, and `head_` is cleared last because the
    // shifts use it.
    for (vt_text::MarkerSearch* s : Searches())
        s->Shift(head_);
    if (block_think_ != npos)
        block_think_ -= head_;
    head_ = 0;
}

bool ToolCallStreamDetector::StepInReasoning()
{
    const size_t close = think_close_.Find(pending_, head_);
    if (close != npos) {
        Release(close + kThinkCloseLength);
        inside_reasoning_ = false;
        return true;
    }
    // Reasoning is released as visible text too, except for the last 7 bytes: "</thi" must wait
    // for a possible "nk>".
    if (pending_.size() - head_ > kHoldBackInReasoning)
        Release(pending_.size() - kHoldBackInReasoning);
    return false;
}

bool ToolCallStreamDetector::StepOutside()
{
    const size_t canonical = open_canonical_.Find(pending_, head_);
    const size_t gemma = open_gemma_.Find(pending_, head_);
    size_t opener = npos;
    size_t length = 0;
    if (canonical != npos && (gemma == npos || canonical < gemma)) {
        opener = canonical;
        length = 11;
    } else if (gemma != npos) {
        opener = gemma;
        const size_t colon = gemma + kGemmaBareLength;
        length = colon < pending_.size() && pending_[colon] == ':' ? kGemmaLength : kGemmaBareLength;
    }
    const size_t think = think_open_.Find(pending_, head_);

    if (think != npos && (opener == npos || think < opener)) {
        Release(think + kThinkOpenLength);
        inside_reasoning_ = true;
        return true;
    }
    if (opener == npos) {
        if (pending_.size() - head_ > kHoldBackOutside)
            Release(pending_.size() - kHoldBackOutside);
        return false;
    }
    // The colon would change the opener's length and with it the grammar and the closers, so the
    // decision waits for the next byte.
    if (length == kGemmaBareLength && opener + length == pending_.size())
        return false;  // a colon may still follow
    // Only the text before the opener is released. The opener stays at `head_`, from which
    // StepInBlock computes the body's start.
    Release(opener);
    inside_block_ = true;
    opener_length_ = length;
    block_think_ = npos;
    block_think_real_ = false;
    return true;
}

bool ToolCallStreamDetector::StepInBlock(bool& latched_now)
{
    // The view stays valid through Release, which appends to `visible_` and leaves `pending_`
    // unchanged.
    const std::string_view text = pending_;
    const size_t body_start = head_ + opener_length_;
    const size_t plain = close_.Find(text, body_start);
    const size_t gemma = opener_length_ == kGemmaLength ? close_gemma_.Find(text, body_start) : npos;
    const size_t close = std::min(plain, gemma);
    // "</tool_call>" and "<tool_call|>" both have 12 bytes.
    const size_t closer_length = 12;

    // Judged once, at the first "</think>": the bytes before it can no longer change, so later
    // pieces need not repeat the test.
    if (block_think_ == npos) {
        block_think_ = think_close_.Find(text, body_start);
        if (block_think_ != npos)
            block_think_real_ = tool_call_text::SegmentStartedRealCall(text, body_start, block_think_, opener_length_);
    }
    // A closer before the "</think>" wins, since the block is then complete. Otherwise an opener
    // without the start of a call is released as text together with the reasoning.
    if (block_think_ != npos && (close == npos || close > block_think_) && !block_think_real_) {
        // The opener was part of the reasoning.
        Release(block_think_ + kThinkCloseLength);
        inside_block_ = false;
        opener_length_ = 0;
        block_think_ = npos;
        return true;
    }
    if (close != npos) {
        const std::string_view raw = text.substr(head_, close + closer_length - head_);
        call_ = {};
        if (raw.size() > tool_call_text::kBlockLimit) {
            call_.raw = tool_call_text::MakeRawPreview(raw);
            call_.error = tool_call_text::OverLimitReason();
        } else {
            const std::string_view inner = text.substr(body_start, close - body_start);
            // The result is not needed: a failed parse leaves its reason in `call_.error`, and the
            // detector latches either way.
            tool_call_text::ParseInnerByVariant(opener_length_, inner, raw, call_);
        }
        latched_ = true;
        latched_now = true;
        return false;
    }
    // Without a closer the block is given up once it passes the limit, so `pending_` does not keep
    // growing with the stream.
    if (pending_.size() - head_ > tool_call_text::kBlockLimit) {
        call_ = {};
        call_.raw = tool_call_text::MakeRawPreview(text.substr(head_));
        call_.error = tool_call_text::UnterminatedOverLimitReason();
        latched_ = true;
        latched_now = true;
    }
    return false;
}
