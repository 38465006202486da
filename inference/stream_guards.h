// Guards against a model stuck in a loop: the repetition guard watches the reply text, the
// tool-argument guard each native tool call's arguments. Both set one stop flag (the reply's
// `stopped_by_repetition`); the worker then ends the stream and drops the reply's tool calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vt_stream_guards {

constexpr size_t kCheckGrowth = 512;
constexpr size_t kThinkMinimum = 1000;
constexpr size_t kAnswerMinimum = 32768;
constexpr size_t kArgumentTail = 32768;
constexpr size_t kMinPeriod = 16;
constexpr size_t kMaxPeriod = 4096;

// True when the last `tail` bytes of `text` repeat with period `period` (tail <= size).
bool TailRepeats(std::string_view text, size_t tail, size_t period);

// The content test on one period: more than 5 distinct byte values, and an ASCII letter or a
// byte of 0x80 or more among them. Rulers, borders and runs of one character fail it.
bool PeriodLooksLikeText(std::string_view period);

// One check of the reply text with minimum size `minimum`; true when it fires.
bool ReplyRepeats(std::string_view text, size_t minimum);

// One check of a tool call's arguments; true when it fires.
bool ArgumentsRepeat(std::string_view arguments);

// How many of a growing text's last bytes the checks read: the longest tail, and the growth
// between two checks with the longest period before it.
constexpr size_t kGuardWindow = kAnswerMinimum + kMaxPeriod + kCheckGrowth;
static_assert(kGuardWindow > 4 * kMaxPeriod, "the window holds the longest tail");

// The check of ReplyRepeats with one minimum, made on a text that only grows between checks.
// Each check costs about the growth since the previous one: a tail that holds a period is
// followed as it grows, and a tail that cannot hold one is not looked at again until enough new
// text could have made one.
class RepeatDetector {
public:
    explicit RepeatDetector(size_t minimum);
    // ReplyRepeats(text, minimum).
    bool Check(std::string_view text) { return Check(text, text.size()); }
    // The same on a text of `size` bytes whose last bytes are `tail`: all of them, or at least
    // the last kGuardWindow.
    bool Check(std::string_view tail, size_t size);

private:
    // The periods whose tails are at least `tail` long and at least twice the period: within
    // such a group, the smallest period of the last `tail` bytes decides for every period.
    struct Group {
        size_t lo = 0;
        size_t hi = 0;
        size_t tail = 0;
        size_t checked_size = 0;  // text size at the group's last look
        size_t period = 0;        // smallest period (<= hi) of the last `tail` bytes; 0: none
        size_t run = 0;           // how far back that period holds (capped)
        size_t next_look = 0;     // with no period: no tail can hold one before this size
        int looks_like_text = -1; // cached content test of the period, -1 when unknown
    };

    void Follow(Group& group, std::string_view tail, size_t size);
    void Look(Group& group, std::string_view tail, size_t size);

    size_t minimum_;
    size_t longest_tail_;
    std::vector<Group> groups_;
    std::vector<uint32_t> border_;
};

// Text that grows piece by piece with a check every 512 bytes of growth.
struct GuardedText {
    std::string text;
    size_t size_at_check = 0;
    RepeatDetector reasoning{kThinkMinimum};
    RepeatDetector answer{kAnswerMinimum};
};

// A reply that grows piece by piece with a check every 512 bytes of growth. It is held in blocks
// that never move, so that growing it copies nothing it holds (a string that doubles holds its
// old and its new buffer at once: three times its text at the last growth), and its last
// kGuardWindow bytes are kept together again for the checks.
class GuardedReply {
public:
    size_t size() const { return size_; }
    // The whole text.
    std::string Text() const;
    // The whole text, handed over: the reply is left empty, its blocks freed while they are joined.
    std::string Take();
    void Append(std::string_view piece);
    // At least the last kGuardWindow bytes (all of a shorter text).
    std::string_view Tail() const { return window_; }

    size_t size_at_check = 0;
    RepeatDetector reasoning{kThinkMinimum};
    RepeatDetector answer{kAnswerMinimum};

private:
    std::vector<std::string> blocks_;
    std::string window_;
    size_t size_ = 0;
};

// Appends `piece` to the reply text, checking at every 512 bytes of growth with the minimum
// that `in_think` selects. Once `stop` is set, pieces are appended without checks.
void AppendReply(GuardedReply& reply, std::string_view piece, bool in_think, bool& stop);

// The same for one tool call's arguments, with the argument check.
void AppendArguments(GuardedText& arguments, std::string_view piece, bool& stop);

}  // namespace vt_stream_guards
