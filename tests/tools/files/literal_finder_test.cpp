// The literal finder against std::string_view::find, on text that ends where readable memory
// ends: a read past the text faults.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tools/files/literal_finder.h"

namespace {

// Text placed so that its last byte is the last readable byte before an inaccessible page.
class GuardedText {
public:
    explicit GuardedText(std::string_view text)
    {
        const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        size_ = (text.size() + page - 1) / page * page + page;
        base_ = static_cast<char*>(::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        EXPECT_NE(base_, MAP_FAILED);
        EXPECT_EQ(::mprotect(base_ + size_ - page, page, PROT_NONE), 0);
        data_ = base_ + size_ - page - text.size();
        std::memcpy(data_, text.data(), text.size());
        end_ = data_ + text.size();
    }
    ~GuardedText() { ::munmap(base_, size_); }
    GuardedText(const GuardedText&) = delete;
    GuardedText& operator=(const GuardedText&) = delete;
    const char* begin() const { return data_; }
    const char* end() const { return end_; }

private:
    char* base_ = nullptr;
    size_t size_ = 0;
    char* data_ = nullptr;
    char* end_ = nullptr;
};

// Every occurrence by the finder, as offsets, found by searching on after each one.
std::vector<size_t> AllFound(LiteralFinder finder, const GuardedText& text, size_t patternSize)
{
    std::vector<size_t> found;
    for (const char* from = text.begin(); const char* hit = finder.Find(from, text.end());) {
        found.push_back(static_cast<size_t>(hit - text.begin()));
        from = hit + std::max<size_t>(patternSize, 1);
    }
    return found;
}

std::vector<size_t> AllExpected(std::string_view text, std::string_view pattern)
{
    std::vector<size_t> found;
    for (size_t at = text.find(pattern); at != std::string_view::npos && !pattern.empty();
         at = text.find(pattern, at + pattern.size()))
        found.push_back(at);
    return found;
}

}  // namespace

// Patterns of every shape (one byte, equal bytes, the rare byte first or last, a byte over 0x7f)
// at every place near both ends of texts of many lengths, after many near misses, and in random
// code-like text.
TEST(LiteralFinder, FindsWhatFindFindsAndReadsNothingPastTheText)
{
    const std::string patterns[] = {"x", "_t", "aaaa", "n_threads_batch", "Zebra", "zebraZ", "\xc3\xa9t\xc3\xa9",
                                    "ab", "a_b_c_d_e_f_g_h_i_j_k"};
    for (const std::string& pattern : patterns)
        for (size_t length = pattern.size(); length <= pattern.size() + 40; ++length)
            for (size_t at = 0; at + pattern.size() <= length; ++at) {
                std::string text(length, 'a');
                text.replace(at, pattern.size(), pattern);
                const GuardedText guarded(text);
                ASSERT_EQ(AllFound(LiteralFinder(pattern), guarded, pattern.size()), AllExpected(text, pattern))
                    << pattern << " in " << length << " bytes at " << at;
            }

    // Where the rarest byte is common, the search goes on by byte pairs: the same places near the
    // end, after a kilobyte of near misses.
    std::string dense;
    while (dense.size() < 1024)
        dense += "q_";
    for (const std::string pattern : {"_t", "n_threads_batch"})
        for (size_t tail = pattern.size(); tail <= pattern.size() + 40; ++tail)
            for (size_t at = 0; at + pattern.size() <= tail; ++at) {
                std::string text = dense + std::string(tail, 'a');
                text.replace(dense.size() + at, pattern.size(), pattern);
                const GuardedText guarded(text);
                ASSERT_EQ(AllFound(LiteralFinder(pattern), guarded, pattern.size()), AllExpected(text, pattern))
                    << pattern << " at " << at << " of a tail of " << tail;
            }

    std::mt19937 random(7);
    const std::string alphabet = "n_threadsbc \n(){};=";
    for (int round = 0; round < 50; ++round) {
        std::string text(1 + random() % 5000, ' ');
        for (char& c : text)
            c = alphabet[random() % alphabet.size()];
        const size_t from = random() % text.size();
        const std::string pattern = text.substr(from, 1 + random() % std::min<size_t>(6, text.size() - from));
        const GuardedText guarded(text);
        EXPECT_EQ(AllFound(LiteralFinder(pattern), guarded, pattern.size()), AllExpected(text, pattern)) << pattern;
    }
    // Too short a text, and an empty one.
    const GuardedText shortText("n_t");
    EXPECT_EQ(LiteralFinder("n_th").Find(shortText.begin(), shortText.end()), nullptr);
    EXPECT_EQ(LiteralFinder("n").Find(shortText.end(), shortText.end()), nullptr);
}
