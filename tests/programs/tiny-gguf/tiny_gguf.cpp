// GGUF version 3 writer for the tiny test model: metadata, tensor table, then 32-byte aligned
// F32 tensor data.
#include "tiny_gguf.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

namespace tiny_gguf {
namespace {

// Builds a complete GGUF model in memory, then writes it to disk in one go. The vocabulary is made
// first, because the tensor shapes and the metadata arrays both depend on its size. Metadata goes
// into its own buffer so that its entry count is known when the header is put together in a second
// one. The tensor table and the tensor data are two passes over the same vector, so their order
// agrees. A single seeded generator fills the weights in creation order, so adding or moving a
// random tensor changes the weights made after it.
constexpr uint32_t kHeads = 4;
// Stored as general.alignment and also used by Pad and by the offset rounding in Write; a reader
// finds the tensors only while all three agree.
constexpr uint64_t kAlignment = 32;

// GGUF value types and token types used here.
enum : uint32_t { kU32 = 4, kI32 = 5, kF32 = 6, kBool = 7, kString = 8, kArray = 9 };
enum : int32_t { kNormal = 1, kUnknown = 2, kControl = 3, kByte = 6 };

// The doubled backslashes leave a backslash and an n in the stored text, which the template engine
// turns into a newline inside its own string literal. Content that is not a string is skipped,
// leaving an empty turn.
const char kChatTemplate[] =
    "{%- for message in messages -%}"
    "{{- '<|im_start|>' + message['role'] + '\\n' -}}"
    "{%- if message['content'] is string -%}{{- message['content'] -}}{%- endif -%}"
    "{{- '<|im_end|>\\n' -}}"
    "{%- endfor -%}"
    "{%- if add_generation_prompt -%}{{- '<|im_start|>assistant\\n' -}}{%- endif -%}";

// A word's position fixes its token id and score, so inserting one shifts all those after it. Any
// change in the number of words also changes how many random values the embedding uses, and so the
// weights that follow.
const char* const kWords[] = {
    "the", "of", "and", "to", "in", "is", "it", "that", "was", "for", "on", "are", "with", "as", "at",
    "be", "this", "have", "from", "or", "one", "had", "by", "word", "but", "not", "what", "all", "were",
    "we", "when", "your", "can", "said", "there", "use", "an", "each", "which", "she", "do", "how",
    "their", "if", "will", "up", "other", "about", "out", "many", "then", "them", "these", "so", "some",
    "her", "would", "make", "like", "him", "into", "time", "has", "look", "two", "more", "write", "go",
    "see", "number", "no", "way", "could", "people", "my", "than", "first", "water", "been", "call",
    "who", "its", "now", "find", "long", "down", "day", "did", "get", "come", "made", "may", "part",
    "over", "new", "sound", "take", "only", "little", "work", "know", "place", "year", "live", "me",
    "back", "give", "most", "very", "after", "thing", "our", "just", "name", "good", "sentence", "man",
    "think", "say", "great", "where", "help", "through", "much", "before", "line", "right", "too",
    "mean", "old", "any", "same", "tell", "boy", "follow", "came", "want", "show", "also", "around",
    "form", "three", "small", "set", "put", "end", "does", "another", "well", "large", "must", "big",
    "even", "such", "because", "turn", "here", "why", "ask", "went", "men", "read", "need", "land",
    "different", "home", "us", "move", "try", "kind", "hand", "picture", "again", "change", "off",
    "play", "spell", "air", "away", "animal", "house", "point", "page", "letter", "mother", "answer",
    "found", "study", "still", "learn", "should", "world", "high", "every", "near", "add", "food",
    "between", "own", "below", "country", "plant", "last", "school", "father", "keep", "tree", "never",
    "start", "city", "earth", "eye", "light", "thought", "head", "under", "story", "saw", "left",
};

// The vocabulary: specials, byte fallback, the word-boundary mark, single characters, words.
struct Vocab {
    // Parallel vectors indexed by token id; Add appends to all three, so they stay the same
    // length.
    std::vector<std::string> tokens;
    std::vector<float> scores;
    std::vector<int32_t> types;
    uint32_t quiet_rows = 0;  // the first rows whose output weights are scaled down

    void Add(const std::string& text, int32_t type)
    {
        // The size is read before the push, so it is the new token's own id: the boundary mark, id
        // 261, scores -261. Later normal tokens rank lower, and the other types get 0.
        scores.push_back(type == kNormal ? -static_cast<float>(tokens.size()) : 0.0f);
        tokens.push_back(text);
        types.push_back(type);
    }
};

Vocab MakeVocab()
{
    Vocab v;
    v.Add("<unk>", kUnknown);
    v.Add("<s>", kControl);
    v.Add("</s>", kControl);
    v.Add("<|im_start|>", kControl);
    v.Add("<|im_end|>", kControl);
    // Byte tokens follow the five specials, so byte b has id 5 + b: 0x0A is token 15. Each name is
    // six characters and a terminator, which fits the buffer.
    for (int b = 0; b < 256; ++b) {
        char name[8];
        std::snprintf(name, sizeof name, "<0x%02X>", b);
        v.Add(name, kByte);
    }
    // Must be taken before the first normal token is added: 5 specials and 256 byte tokens make
    // 261 rows.
    v.quiet_rows = static_cast<uint32_t>(v.tokens.size());
    const std::string mark = "\xE2\x96\x81";  // U+2581, SentencePiece's word boundary
    v.Add(mark, kNormal);
    for (const char* set : {"abcdefghijklmnopqrstuvwxyz", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "0123456789", ".,!?'-:;()"})
        for (const char* c = set; *c; ++c)
            v.Add(std::string(1, *c), kNormal);
    // The mark in front makes each word carry its leading space, so generated words come out
    // separated.
    for (const char* word : kWords)
        v.Add(mark + word, kNormal);
    return v;
}

// Seeded numbers that come out the same on every platform.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    // Uniform in [-scale * sqrt(3), scale * sqrt(3)): standard deviation `scale`.
    float Next(float scale)
    {
        // A SplitMix64 step on unsigned integers, whose wraparound is well defined. The standard
        // library's distributions may differ between implementations, which is why the conversion
        // to float is done by hand here.
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        // Keeps the top 53 bits, as many as a double holds exactly, and divides by 2^53, so unit
        // is at least 0 and below 1.
        const double unit = static_cast<double>(z >> 11) / 9007199254740992.0;
        // A uniform value in [-1, 1) has deviation 1/sqrt(3), hence the factor. With scale 1, a
        // unit of 0.75 gives 0.5 * 1.732 = 0.866.
        return static_cast<float>((unit * 2.0 - 1.0) * std::sqrt(3.0) * scale);
    }

private:
    uint64_t state_;
};

class Writer {
public:
    void U32(uint32_t v) { Raw(&v, 4); }
    void I32(int32_t v) { Raw(&v, 4); }
    void U64(uint64_t v) { Raw(&v, 8); }
    void F32(float v) { Raw(&v, 4); }
    // A GGUF string is a 64-bit length followed by the bytes, with no terminator.
    void Str(const std::string& s)
    {
        U64(s.size());
        bytes.append(s);
    }
    void Raw(const void* p, size_t n) { bytes.append(static_cast<const char*>(p), n); }
    // Counts from the start of this buffer, so it is meaningful only on the one that becomes the
    // file. A size of 70 grows to 96; a multiple of 32 stays as it is.
    void Pad()
    {
        while (bytes.size() % kAlignment)
            bytes.push_back('\0');
    }

    // Metadata entries, counted as they are written.
    void Key(const std::string& key, uint32_t type)
    {
        Str(key);
        U32(type);
        ++entries;
    }
    // The comma operator finishes its left side first, so the key and type always precede the
    // value.
    void KeyU32(const std::string& key, uint32_t v) { Key(key, kU32), U32(v); }
    void KeyF32(const std::string& key, float v) { Key(key, kF32), F32(v); }
    void KeyBool(const std::string& key, bool v) { Key(key, kBool), bytes.push_back(v ? 1 : 0); }
    void KeyStr(const std::string& key, const std::string& v) { Key(key, kString), Str(v); }

    std::string bytes;
    // Raised by Key alone, so an array counts as one entry however many elements follow it.
    uint64_t entries = 0;
};

struct Tensor {
    std::string name;
    std::vector<uint64_t> dims;  // innermost first
    std::vector<float> data;
};

// A scale of 0 draws nothing from the generator, so norm tensors do not disturb the sequence of
// the random ones.
Tensor Make(const std::string& name, std::vector<uint64_t> dims, Random& random, float scale)
{
    uint64_t count = 1;
    for (uint64_t d : dims)
        count *= d;
    // The element count has to be worked out before this line, which moves dims away.
    Tensor t{name, std::move(dims), std::vector<float>(count)};
    for (float& f : t.data)
        f = scale > 0 ? random.Next(scale) : 1.0f;  // scale 0: a norm's weights, all ones
    return t;
}

std::vector<Tensor> MakeTensors(const Vocab& vocab, const Options& options)
{
    const uint64_t width = options.embedding;
    const uint64_t ffn = options.feed_forward;
    Random random(options.seed);
    const uint64_t n_vocab = vocab.tokens.size();
    // With this deviation a width-sized input keeps roughly its magnitude through the matrix; a
    // width of 128 gives about 0.088.
    const float wide = 1.0f / std::sqrt(static_cast<float>(width));
    std::vector<Tensor> out;
    out.push_back(Make("token_embd.weight", {width, n_vocab}, random, 1.0f));
    for (uint32_t i = 0; i < options.layers; ++i) {
        const std::string p = "blk." + std::to_string(i) + ".";
        out.push_back(Make(p + "attn_norm.weight", {width}, random, 0));
        // Keys and values can be full width because the metadata gives them the same head count as
        // the queries.
        for (const char* name : {"attn_q", "attn_k", "attn_v", "attn_output"})
            out.push_back(Make(p + name + ".weight", {width, width}, random, wide));
        out.push_back(Make(p + "ffn_norm.weight", {width}, random, 0));
        out.push_back(Make(p + "ffn_gate.weight", {width, ffn}, random, wide));
        out.push_back(Make(p + "ffn_up.weight", {width, ffn}, random, wide));
        // Its inputs number ffn, not width, so the dimensions swap and the scale follows ffn:
        // about 0.051 for 384.
        out.push_back(Make(p + "ffn_down.weight", {ffn, width}, random,
                           1.0f / std::sqrt(static_cast<float>(ffn))));
    }
    out.push_back(Make("output_norm.weight", {width}, random, 0));
    // Spread logits so sampling wanders; end, control and byte tokens are nearly never chosen.
    Tensor output = Make("output.weight", {width, n_vocab}, random, 0.4f);
    // The innermost dimension is width, so each token's row is contiguous and the first 261 * 128
    // = 33408 values are exactly the quiet rows.
    for (size_t i = 0; i < size_t{vocab.quiet_rows} * width; ++i)
        output.data[i] *= 0.01f;
    out.push_back(std::move(output));
    return out;
}

void WriteMetadata(Writer& w, const Vocab& vocab, const Options& options)
{
    w.KeyStr("general.architecture", "llama");
    w.KeyStr("general.name", "tiny test model");
    w.KeyU32("general.alignment", kAlignment);
    w.KeyU32("llama.context_length", options.context_length);
    w.KeyU32("llama.embedding_length", options.embedding);
    w.KeyU32("llama.block_count", options.layers);
    w.KeyU32("llama.feed_forward_length", options.feed_forward);
    w.KeyU32("llama.attention.head_count", kHeads);
    w.KeyU32("llama.attention.head_count_kv", kHeads);
    // The size of one head, 128 / 4 = 32 by default. The division truncates, hence the rule that
    // the width is a multiple of 4.
    w.KeyU32("llama.rope.dimension_count", options.embedding / kHeads);
    w.KeyF32("llama.attention.layer_norm_rms_epsilon", 1e-5f);
    w.KeyStr("tokenizer.ggml.model", "llama");

    // An array is its key, the element type, a 64-bit count and then the bare elements. The three
    // arrays here run in token id order.
    w.Key("tokenizer.ggml.tokens", kArray);
    w.U32(kString), w.U64(vocab.tokens.size());
    for (const std::string& t : vocab.tokens)
        w.Str(t);
    w.Key("tokenizer.ggml.scores", kArray);
    w.U32(kF32), w.U64(vocab.scores.size());
    for (float s : vocab.scores)
        w.F32(s);
    w.Key("tokenizer.ggml.token_type", kArray);
    w.U32(kI32), w.U64(vocab.types.size());
    for (int32_t t : vocab.types)
        w.I32(t);

    // These literal ids depend on the order of the first Add calls in MakeVocab and must change
    // with it.
    w.KeyU32("tokenizer.ggml.unknown_token_id", 0);
    w.KeyU32("tokenizer.ggml.bos_token_id", 1);
    w.KeyU32("tokenizer.ggml.eos_token_id", 4);  // <|im_end|>: a ChatML reply ends there
    w.KeyBool("tokenizer.ggml.add_bos_token", false);
    w.KeyStr("tokenizer.chat_template", kChatTemplate);
}

}  // namespace

bool Write(const std::string& path, const Options& options, std::string& error)
{
    const Vocab vocab = MakeVocab();
    const std::vector<Tensor> tensors = MakeTensors(vocab, options);

    Writer meta;
    WriteMetadata(meta, vocab, options);

    Writer file;
    file.Raw("GGUF", 4);
    file.U32(3);
    file.U64(tensors.size());
    file.U64(meta.entries);
    file.bytes += meta.bytes;
    // Offsets count from the start of the data section, not of the file.
    uint64_t offset = 0;
    for (const Tensor& t : tensors) {
        file.Str(t.name);
        file.U32(static_cast<uint32_t>(t.dims.size()));
        for (uint64_t d : t.dims)
            file.U64(d);
        file.U32(0);  // F32
        file.U64(offset);
        // Rounds up just as Pad does after each tensor. At a width of 4, a norm's 16 bytes advance
        // it by (16 + 31) / 32 * 32 = 32.
        offset += (t.data.size() * sizeof(float) + kAlignment - 1) / kAlignment * kAlignment;
    }
    // Aligns the start of the data section; without it the padding between tensors would not match
    // the offsets in the table.
    file.Pad();
    for (const Tensor& t : tensors) {
        file.Raw(t.data.data(), t.data.size() * sizeof(float));
        file.Pad();
    }

    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(file.bytes.data(), static_cast<std::streamsize>(file.bytes.size()));
    // Closing flushes, so the check below covers a failed open, write or flush together.
    out.close();
    if (!out) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace tiny_gguf
