// The multi-token-prediction probe on generated GGUF files, at the bounds of its walk.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>

#include "server/gguf_probe.h"
#include "tests/support/test_env.h"

namespace {

// Writes GGUF headers and metadata pairs, little-endian.
class GgufWriter {
public:
    // Bytes without a header, to be written after one.
    static GgufWriter Piece() { return GgufWriter(); }
    GgufWriter(uint64_t pairs, uint32_t version = 3, const std::string& magic = "GGUF")
    {
        bytes_ = magic;
        U32(version);
        U64(7);  // tensor count, ignored
        U64(pairs);
    }
    GgufWriter& U8(uint8_t v) { return Le(v, 1); }
    GgufWriter& U16(uint16_t v) { return Le(v, 2); }
    GgufWriter& U32(uint32_t v) { return Le(v, 4); }
    GgufWriter& U64(uint64_t v) { return Le(v, 8); }
    GgufWriter& Str(const std::string& s)
    {
        U64(s.size());
        bytes_ += s;
        return *this;
    }
    GgufWriter& Key(const std::string& key, uint32_t type)
    {
        Str(key);
        return U32(type);
    }
    GgufWriter& Raw(const std::string& s)
    {
        bytes_ += s;
        return *this;
    }
    // A pair with a string value, and a trailing byte so that skips past it succeed.
    GgufWriter& StringPair(const std::string& key, const std::string& value) { return Key(key, 8).Str(value); }

    const std::string& Bytes() const { return bytes_; }

    int Probe(const std::string& name = "m.gguf") const
    {
        const std::string path = vt_test::MakeTempDir("gguf") + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes_;
        return GgufNextnPredictLayers(path);
    }

private:
    GgufWriter() = default;
    GgufWriter& Le(uint64_t v, int width)
    {
        for (int i = 0; i < width; ++i)
            bytes_ += static_cast<char>((v >> (8 * i)) & 0xff);
        return *this;
    }
    std::string bytes_;
};

const char kKey[] = "qwen35.nextn_predict_layers";

}  // namespace

TEST(GgufProbe, DeclaredLayerCountByValueType)
{
    EXPECT_EQ(GgufWriter(2).StringPair("general.architecture", "qwen35").Key(kKey, 4).U32(1).Probe(), 1);
    EXPECT_EQ(GgufWriter(1).Key(kKey, 4).U32(64).Probe(), 64);
    EXPECT_EQ(GgufWriter(1).Key(kKey, 4).U32(65).Probe(), 0);
    EXPECT_EQ(GgufWriter(1).Key(kKey, 5).U32(0xffffffffu).Probe(), 0);  // signed -1
    EXPECT_EQ(GgufWriter(1).Key(kKey, 0).U8(3).Probe(), 3);
    EXPECT_EQ(GgufWriter(1).Key(kKey, 1).U8(0xff).Probe(), 0);          // signed 8-bit -1
    EXPECT_EQ(GgufWriter(1).Key(kKey, 2).U16(2).Probe(), 2);
    EXPECT_EQ(GgufWriter(1).Key(kKey, 11).U64(5).Probe(), 5);
    EXPECT_EQ(GgufWriter(1, 2).Key(kKey, 10).U64(2).Probe(), 2);        // version 2
    EXPECT_EQ(GgufWriter(1).Key(kKey, 7).U8(1).Probe(), 0);             // boolean
    EXPECT_EQ(GgufWriter(1).Key(kKey, 4).U16(1).Probe(), 0);            // value cut short
    EXPECT_EQ(GgufWriter(1).Key("nextn_predict_layers", 4).U32(1).Raw("x").Probe(), 0);  // no dot, no match
    EXPECT_EQ(GgufWriter(1).Key(".nextn_predict_layers", 4).U32(2).Probe(), 2);         // 21 bytes: matches
}

TEST(GgufProbe, OnlyTheFirstMatchingKeyCounts)
{
    // A float value answers 0 even though a later key holds an integer.
    EXPECT_EQ(GgufWriter(2).Key(kKey, 6).U32(0x3f800000).Key("x.nextn_predict_layers", 4).U32(1).Probe(), 0);
}

TEST(GgufProbe, HeaderChecks)
{
    EXPECT_EQ(GgufWriter(1, 1).Key(kKey, 4).U32(1).Probe(), 0);
    EXPECT_EQ(GgufWriter(1, 3, "GGUX").Key(kKey, 4).U32(1).Probe(), 0);
    EXPECT_EQ(GgufWriter(0).Raw("padding").Probe(), 0);
    EXPECT_EQ(GgufWriter(5000).Key(kKey, 4).U32(1).Probe(), 0);
    EXPECT_EQ(GgufWriter(4096).Key(kKey, 4).U32(1).Probe(), 1);
    EXPECT_EQ(GgufNextnPredictLayers(vt_test::HomeDir() + "/missing.gguf"), 0);
    const std::string shortFile = vt_test::MakeTempDir("short") + "/s.gguf";
    vt_test::WriteFile(shortFile, "GGUF\x03");
    EXPECT_EQ(GgufNextnPredictLayers(shortFile), 0);
}

TEST(GgufProbe, KeyLengthBounds)
{
    EXPECT_EQ(GgufWriter(1).U64(0).U32(4).U32(1).Probe(), 0);
    for (const size_t length : {size_t{65535}, size_t{65536}, size_t{70000}}) {
        std::string key(length, 'a');
        key.replace(length - 21, 21, ".nextn_predict_layers");
        EXPECT_EQ(GgufWriter(1).Key(key, 4).U32(1).Probe(), length <= 65535 ? 1 : 0) << length;
    }
}

TEST(GgufProbe, LargeArraysArePassedWithinTheirBounds)
{
    GgufWriter tokens(2);
    tokens.Key("tokenizer.ggml.tokens", 9).U32(8).U64(150000);
    for (int i = 0; i < 150000; ++i)
        tokens.Str("tok");
    EXPECT_EQ(tokens.Key(kKey, 4).U32(1).Probe(), 1);

    // Too many strings: refused from the count alone.
    EXPECT_EQ(GgufWriter(2).Key("t", 9).U32(8).U64(3000000).Key(kKey, 4).U32(1).Probe(), 0);
    // Fixed-size elements are skipped in one move; above their bound the walk stops.
    GgufWriter scores(2);
    scores.Key("scores", 9).U32(6).U64(1000).Raw(std::string(4000, '\0'));
    EXPECT_EQ(scores.Key(kKey, 4).U32(2).Probe(), 2);
    EXPECT_EQ(GgufWriter(2).Key("s", 9).U32(6).U64(67108865).Key(kKey, 4).U32(1).Probe(), 0);
    // A string longer than its bound.
    EXPECT_EQ(GgufWriter(2).Key("s", 8).U64(67108865).Key(kKey, 4).U32(1).Probe(), 0);
    // Unknown value and element types.
    EXPECT_EQ(GgufWriter(2).Key("s", 13).U32(0).Key(kKey, 4).U32(1).Probe(), 0);
    EXPECT_EQ(GgufWriter(2).Key("s", 9).U32(13).U64(1).U32(0).Key(kKey, 4).U32(1).Probe(), 0);
}

TEST(GgufProbe, ArraysNestFourDeepAtMost)
{
    auto nested = [](int depth) {
        GgufWriter w(2);
        w.Key("nested", 9);
        for (int i = 1; i < depth; ++i)
            w.U32(9).U64(1);  // an array holding one array
        w.U32(4).U64(1).U32(0);  // the innermost: one 32-bit number
        return w.Key(kKey, 4).U32(1).Probe();
    };
    EXPECT_EQ(nested(4), 1);
    EXPECT_EQ(nested(5), 0);
}

TEST(GgufProbe, MetadataEndingAtTheEndOfTheFile)
{
    EXPECT_EQ(GgufWriter(1).StringPair("general.name", "tiny").Probe(), 0);
}

TEST(GgufProbe, TheWalkEndsWithTheModelsOwnSection)
{
    auto probe = [](const std::string& before_key) {
        return GgufWriter(4)
            .StringPair("general.architecture", "qwen35")
            .Key("qwen35.block_count", 4).U32(40)
            .StringPair(before_key, "x")
            .Key(kKey, 4).U32(2)
            .Probe();
    };
    EXPECT_EQ(probe("qwen35.expert_count"), 2);
    EXPECT_EQ(probe("tokenizer.ggml.model"), 0);  // the model's keys ended before it
    // Until the model's keys begin, other keys may come in any number.
    EXPECT_EQ(GgufWriter(3).StringPair("general.architecture", "qwen35").StringPair("general.name", "n")
                  .Key(kKey, 4).U32(3).Probe(),
              3);
}

// Sparse files: lists of empty strings are zero bytes the file system does not store.
TEST(GgufProbe, StringListsAreWalkedWithinATotalBound)
{
    auto probe = [](int arrays, uint64_t strings) {
        const std::string path = vt_test::MakeTempDir("gguf") + "/sparse.gguf";
        std::ofstream out(path, std::ios::binary);
        GgufWriter header(static_cast<uint64_t>(arrays) + 1);
        out << header.Bytes();
        for (int i = 0; i < arrays; ++i) {
            out << GgufWriter::Piece().Key("list" + std::to_string(i), 9).U32(8).U64(strings).Bytes();
            out.seekp(static_cast<std::streamoff>(strings * 8), std::ios::cur);
        }
        out << GgufWriter::Piece().Key(kKey, 4).U32(1).Bytes();
        out.close();
        return GgufNextnPredictLayers(path);
    };
    EXPECT_EQ(probe(2, 2000000), 1);
    EXPECT_EQ(probe(3, 2000000), 0);  // more strings than the walk passes over in all
}

TEST(GgufProbe, AnswersAreRememberedPerFileVersion)
{
    const std::string path = vt_test::MakeTempDir("gguf") + "/m.gguf";
    auto write = [&](uint32_t layers, const std::string& name) {
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            << GgufWriter(2).StringPair("general.name", name).Key(kKey, 4).U32(layers).Bytes();
    };
    write(2, "a");
    EXPECT_EQ(GgufNextnPredictLayersWithin(path, std::chrono::seconds(30)), 2);
    write(5, "ab");  // another size: walked again
    EXPECT_EQ(GgufNextnPredictLayersWithin(path, std::chrono::seconds(30)), 5);
    EXPECT_EQ(GgufNextnPredictLayersWithin(vt_test::HomeDir() + "/missing.gguf", std::chrono::seconds(30)), 0);
}
