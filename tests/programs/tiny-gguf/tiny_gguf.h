// Writes a tiny, valid GGUF language model that a real llama-server loads and runs: llama
// architecture, 128-wide, 2 layers, 4 heads, a SentencePiece-style vocabulary of a few hundred
// tokens with byte fallback and the ChatML markers, a ChatML chat template and seeded random
// weights. Its replies are nonsense words; the output rows of the end, control and byte tokens
// are scaled down so a reply runs to its token limit instead of ending at once.
#pragma once

#include <cstdint>
#include <string>

namespace tiny_gguf {

struct Options {
    uint32_t context_length = 4096;
    uint64_t seed = 1;
    // The network's size; the defaults make the tiny model (about 0.8 MB). Width is a multiple of 4.
    uint32_t embedding = 128;
    uint32_t layers = 2;
    uint32_t feed_forward = 384;
};

// Writes the model to `path`; false with `error` set when the file cannot be written.
bool Write(const std::string& path, const Options& options, std::string& error);

}  // namespace tiny_gguf
