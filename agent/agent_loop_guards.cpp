// The loop and cycle guards: call signatures, output hashes and the short history they read. A
// call repeated while it keeps failing or returning the same output counts; a changed output
// clears its history.
#include <algorithm>
#include <array>
#include <cstring>
#include <set>

#include "agent/agent_controller.h"
#include "app/base/fnv_hash.h"

namespace {

constexpr size_t kHistoryLimit = 5;
constexpr size_t kSignatureArgsLimit = 4096;
constexpr size_t kSignatureArgsHead = 256;

bool IsGuardBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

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
    const size_t begin = args.find_first_not_of(" \t\n");
    const size_t end = args.find_last_not_of(" \t\n");
    args = begin == std::string::npos ? std::string() : args.substr(begin, end - begin + 1);
    if (args.size() > kSignatureArgsLimit)
        args = args.substr(0, kSignatureArgsHead) + "\n...[signature: bytes=" + std::to_string(args.size()) +
               " fnv1a64=" + vt::Fnv1a64Hex(args) + "]";
    signature += args;
    if (call.timeout_ms != 0)
        signature += "|timeout_ms=" + std::to_string(call.timeout_ms);
    return signature;
}

// The text with blank runs read as one space and leading and trailing blanks dropped, hashed a
// word at a time (the hash lives only in this process's guard history). The text is compacted
// into a small buffer without a branch per byte, so outputs of megabytes cost little; an output
// of blanks only hashes to the start value.
uint64_t AgentController::HashToolOutputForLoopGuard(std::string_view text)
{
    static constexpr auto kBlank = [] {
        std::array<uint8_t, 256> table{};
        for (const char c : {' ', '\t', '\n', '\r'})
            table[static_cast<unsigned char>(c)] = 1;
        return table;
    }();
    constexpr size_t kWord = sizeof(uint64_t);
    constexpr size_t kFlushAt = 512;
    uint64_t hash = vt::kFnvStart;
    const auto mix = [&hash](uint64_t word) {
        hash = (hash ^ word) * 0x9E3779B97F4A7C15ULL;
        hash ^= hash >> 29;
    };
    char buffer[kFlushAt + kWord];
    size_t held = 0;
    size_t total = 0;
    uint8_t previous_blank = 1;  // drops the leading blanks
    for (const char c : text) {
        const uint8_t blank = kBlank[static_cast<unsigned char>(c)];
        buffer[held] = blank ? ' ' : c;
        held += static_cast<size_t>(!(blank & previous_blank));
        previous_blank = blank;
        if (held == kFlushAt + 1) {
            // Whole words out; the last byte stays, since a final blank is dropped at the end.
            for (size_t at = 0; at < kFlushAt; at += kWord) {
                uint64_t word;
                std::memcpy(&word, buffer + at, kWord);
                mix(word);
            }
            buffer[0] = buffer[kFlushAt];
            held = 1;
            total += kFlushAt;
        }
    }
    held -= static_cast<size_t>(held > 0 && previous_blank);
    if (total + held == 0)
        return hash;
    size_t at = 0;
    for (; at + kWord <= held; at += kWord) {
        uint64_t word;
        std::memcpy(&word, buffer + at, kWord);
        mix(word);
    }
    uint64_t rest = 0;
    std::memcpy(&rest, buffer + at, held - at);
    mix(rest);
    mix(total + held);
    return hash;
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
