// The loop and cycle guards: call signatures, output hashes and the short history they read. A
// call repeated while it keeps failing or returning the same output counts; a changed output
// clears its history.
#include <algorithm>
#include <array>
#include <cstring>
#include <set>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "agent/agent_controller.h"
#include "app/base/ascii_trim.h"
#include "app/base/fnv_hash.h"

namespace {

constexpr size_t kHistoryLimit = 5;
constexpr size_t kSignatureArgsLimit = 4096;
constexpr size_t kSignatureArgsHead = 256;

// The guard's reading of an output: blank runs read as one space, leading and trailing blanks
// dropped. The text is compacted into a small buffer without a branch per byte and hashed a word
// at a time (the hash lives only in this process's guard history), so outputs of megabytes cost
// little; an output of blanks only hashes to the start value.
class BlankFoldingHash {
public:
    void Bytes(std::string_view text)
    {
        static constexpr auto kBlank = [] {
            std::array<uint8_t, 256> table{};
            for (const char c : {' ', '\t', '\n', '\r'})
                table[static_cast<unsigned char>(c)] = 1;
            return table;
        }();
        for (const char c : text) {
            const uint8_t blank = kBlank[static_cast<unsigned char>(c)];
            buffer_[held_] = blank ? ' ' : c;
            held_ += static_cast<size_t>(!(blank & previous_blank_));
            previous_blank_ = blank;
            FlushIfFull();
        }
    }

#if defined(__x86_64__)
    // The whole 16-byte blocks at the start of `text`, the kept bytes of each packed with a byte
    // shuffle; returns the bytes taken. The same result as Bytes.
    __attribute__((target("ssse3,popcnt"))) size_t Blocks(std::string_view text)
    {
        static const auto kPack = [] {  // per 8-bit keep mask: the kept bytes' indices, in order
            std::array<uint64_t, 256> table{};
            for (unsigned mask = 0; mask < 256; ++mask) {
                unsigned kept = 0;
                for (unsigned bit = 0; bit < 8; ++bit)
                    if (mask & (1u << bit))
                        table[mask] |= static_cast<uint64_t>(bit) << (8 * kept++);
            }
            return table;
        }();
        const __m128i space = _mm_set1_epi8(' ');
        const __m128i eight = _mm_set1_epi8(8);
        uint32_t carry = previous_blank_;
        size_t at = 0;
        for (; at + 16 <= text.size(); at += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
            const __m128i tab_or_space =
                _mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t')));
            const __m128i line_end =
                _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
            const __m128i blanks = _mm_or_si128(tab_or_space, line_end);
            const uint32_t blank = static_cast<uint32_t>(_mm_movemask_epi8(blanks));
            const uint32_t keep = ~(blank & ((blank << 1) | carry)) & 0xFFFFu;
            carry = blank >> 15;
            const __m128i folded = _mm_or_si128(_mm_andnot_si128(blanks, v), _mm_and_si128(blanks, space));
            const __m128i low = _mm_cvtsi64_si128(static_cast<long long>(kPack[keep & 0xFFu]));
            const __m128i high = _mm_add_epi8(_mm_cvtsi64_si128(static_cast<long long>(kPack[keep >> 8])), eight);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(buffer_ + held_), _mm_shuffle_epi8(folded, low));
            held_ += static_cast<size_t>(__builtin_popcount(keep & 0xFFu));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(buffer_ + held_), _mm_shuffle_epi8(folded, high));
            held_ += static_cast<size_t>(__builtin_popcount(keep >> 8));
            FlushIfFull();
        }
        previous_blank_ = static_cast<uint8_t>(carry);
        return at;
    }
#endif

    uint64_t Finish()
    {
        held_ -= static_cast<size_t>(held_ > 0 && previous_blank_);
        if (total_ + held_ == 0)
            return hash_;
        size_t at = 0;
        for (; at + kWord <= held_; at += kWord)
            Mix(Word(at));
        uint64_t rest = 0;
        std::memcpy(&rest, buffer_ + at, held_ - at);
        Mix(rest);
        Mix(total_ + held_);
        return hash_;
    }

private:
    static constexpr size_t kWord = sizeof(uint64_t);
    static constexpr size_t kFlushAt = 512;

    uint64_t Word(size_t at) const
    {
        uint64_t word;
        std::memcpy(&word, buffer_ + at, kWord);
        return word;
    }

    void Mix(uint64_t word)
    {
        hash_ = (hash_ ^ word) * 0x9E3779B97F4A7C15ULL;
        hash_ ^= hash_ >> 29;
    }

    // Whole words out once more than kFlushAt bytes are held; what is past them stays, so the
    // last byte (a final blank is dropped at the end) is always still held.
    void FlushIfFull()
    {
        if (held_ <= kFlushAt)
            return;
        for (size_t at = 0; at < kFlushAt; at += kWord)
            Mix(Word(at));
        std::memmove(buffer_, buffer_ + kFlushAt, held_ - kFlushAt);
        held_ -= kFlushAt;
        total_ += kFlushAt;
    }

    uint64_t hash_ = vt::kFnvStart;
    char buffer_[kFlushAt + 32];
    size_t held_ = 0;
    size_t total_ = 0;
    uint8_t previous_blank_ = 1;  // drops the leading blanks
};

}  // namespace

std::string AgentController::BuildToolSignature(const ToolInvocation& call)
{
    std::string signature;
    for (char c : call.name)
        signature.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    signature += '|';
    std::string args;
    args.reserve(call.args.size());
    for (size_t i = 0; i < call.args.size(); ++i) {
        if (call.args[i] == '\r') {
            args.push_back('\n');
            if (i + 1 < call.args.size() && call.args[i + 1] == '\n')
                ++i;
        } else {
            args.push_back(call.args[i]);
        }
    }
    args = std::string(TrimBytesView(args, " \t\n"));
    if (args.size() > kSignatureArgsLimit)
        args = args.substr(0, kSignatureArgsHead) + "\n...[signature: bytes=" + std::to_string(args.size()) +
               " fnv1a64=" + vt::Fnv1a64Hex(args) + "]";
    signature += args;
    if (call.timeout_ms != 0)
        signature += "|timeout_ms=" + std::to_string(call.timeout_ms);
    return signature;
}

uint64_t AgentController::HashToolOutputForLoopGuard(std::string_view text)
{
    BlankFoldingHash hash;
    size_t done = 0;
#if defined(__x86_64__)
    static const bool kShuffles = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
    if (kShuffles)
        done = hash.Blocks(text);
#endif
    hash.Bytes(text.substr(done));
    return hash.Finish();
}

bool AgentController::WouldTripLoopGuard(const ToolInvocation& call, std::string& signature, int32_t& count) const
{
    signature = BuildToolSignature(call);
    count = 1;
    const size_t n = signature_history_.size();
    for (size_t i = n > 4 ? n - 4 : 0; i < n; ++i)
        if (signature_history_[i].signature == signature)
            ++count;
    return count > 2;
}

bool AgentController::WouldTripCycleGuard(const ToolInvocation& call, std::string& signature, int32_t& distinct) const
{
    signature = BuildToolSignature(call);
    distinct = 0;
    std::vector<std::string> window;
    const size_t n = signature_history_.size();
    for (size_t i = n > kHistoryLimit ? n - kHistoryLimit : 0; i < n; ++i)
        if (!signature_history_[i].signature.empty())
            window.push_back(signature_history_[i].signature);
    window.push_back(signature);
    if (window.size() < 6)
        return false;
    const std::set<std::string> kinds(window.begin(), window.end());
    distinct = static_cast<int32_t>(kinds.size());
    if (distinct > 3)
        return false;
    for (const std::string& s : kinds)
        if (std::count(window.begin(), window.end(), s) < 2)
            return false;
    return true;
}

void AgentController::RecordToolSignature(const std::string& signature)
{
    ToolSignatureRecord record;
    record.signature = signature;
    signature_history_.push_back(std::move(record));
    while (signature_history_.size() > kHistoryLimit)
        signature_history_.erase(signature_history_.begin());
}

void AgentController::ResolveToolSignatureOutcome(const ToolInvocation& call, bool failed, const std::string& output)
{
    if (signature_history_.empty())
        return;
    const std::string signature = BuildToolSignature(call);
    const uint64_t hash = HashToolOutputForLoopGuard(output);
    ToolSignatureRecord& newest = signature_history_.back();
    const bool newest_matches = newest.signature == signature;
    if (newest_matches) {
        newest.resolved = true;
        newest.failed = failed;
        newest.succeeded = !failed;
        newest.output_hash = hash;
    }
    if (failed)
        return;
    const size_t keep_last = newest_matches ? 1 : 0;
    std::vector<ToolSignatureRecord> kept;
    for (size_t i = 0; i < signature_history_.size(); ++i) {
        const ToolSignatureRecord& r = signature_history_[i];
        const bool older = i + keep_last < signature_history_.size();
        const bool stale = older && r.signature == signature && r.resolved &&
                           (r.failed || (r.succeeded && r.output_hash != hash));
        if (!stale)
            kept.push_back(r);
    }
    signature_history_ = std::move(kept);
}
