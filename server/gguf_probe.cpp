// The GGUF metadata walk behind the multi-token-prediction decision. Values are passed over by
// seeking, never read into memory, so a huge token list costs no more than its string headers.
#include "server/gguf_probe.h"

#include <cstdint>
#include <cstring>
#include <fstream>

namespace {

constexpr uint64_t kMaxPairs = 4096;
constexpr uint64_t kMaxKeyLength = 65535;
constexpr uint64_t kMaxStringLength = 67108864;
constexpr uint64_t kMaxFixedElements = 67108864;
constexpr uint64_t kMaxNestedElements = 2097152;
constexpr int kMaxArrayDepth = 3;
constexpr const char kKeySuffix[] = ".nextn_predict_layers";

enum : uint32_t { kString = 8, kArray = 9 };

// Size of a fixed-size value type, 0 for strings, arrays and unknown types.
uint64_t FixedSize(uint32_t type)
{
    switch (type) {
    case 0: case 1: case 7: return 1;
    case 2: case 3: return 2;
    case 4: case 5: case 6: return 4;
    case 10: case 11: case 12: return 8;
    default: return 0;
    }
}

template <typename T>
bool ReadLe(std::istream& in, T& value)
{
    unsigned char bytes[sizeof(T)];
    if (!in.read(reinterpret_cast<char*>(bytes), sizeof(T)))
        return false;
    uint64_t v = 0;
    for (size_t i = sizeof(T); i-- > 0;)
        v = (v << 8) | bytes[i];
    value = static_cast<T>(v);
    return true;
}

// Moves forward; true only when no error occurred and another byte can still be read.
bool SkipBytes(std::istream& in, uint64_t count)
{
    if (count > static_cast<uint64_t>(INT64_MAX))
        return false;
    in.seekg(static_cast<std::streamoff>(count), std::ios::cur);
    return in.good() && in.peek() != std::char_traits<char>::eof();
}

bool SkipValue(std::istream& in, uint32_t type, int depth)
{
    if (const uint64_t size = FixedSize(type))
        return SkipBytes(in, size);
    if (type == kString) {
        uint64_t length = 0;
        if (!ReadLe(in, length) || length > kMaxStringLength)
            return false;
        return length == 0 || SkipBytes(in, length);
    }
    if (type != kArray || depth > kMaxArrayDepth)
        return false;
    uint32_t elementType = 0;
    uint64_t count = 0;
    if (!ReadLe(in, elementType) || !ReadLe(in, count))
        return false;
    if (const uint64_t size = FixedSize(elementType)) {
        if (count > kMaxFixedElements)
            return false;
        return count == 0 || SkipBytes(in, count * size);
    }
    if (elementType != kString && elementType != kArray)
        return false;
    if (count > kMaxNestedElements)
        return false;
    for (uint64_t i = 0; i < count; ++i)
        if (!SkipValue(in, elementType, depth + 1))
            return false;
    return true;
}

// The decisive value: integer types only, as an unsigned number of their width (a signed 8-bit
// value sign-extended first); anything else or above 64 answers 0.
int ReadLayerCount(std::istream& in, uint32_t type)
{
    uint64_t value = 0;
    switch (type) {
    case 0: { uint8_t v; if (!ReadLe(in, v)) return 0; value = v; break; }
    case 1: { uint8_t v; if (!ReadLe(in, v)) return 0; value = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(v))); break; }
    case 2: case 3: { uint16_t v; if (!ReadLe(in, v)) return 0; value = v; break; }
    case 4: case 5: { uint32_t v; if (!ReadLe(in, v)) return 0; value = v; break; }
    case 10: case 11: { uint64_t v; if (!ReadLe(in, v)) return 0; value = v; break; }
    default: return 0;
    }
    return value <= 64 ? static_cast<int>(value) : 0;
}

}  // namespace

bool HasGgufMagic(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    char magic[4];
    return in && in.read(magic, 4) && std::memcmp(magic, "GGUF", 4) == 0;
}

int GgufNextnPredictLayers(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return 0;
    char magic[4];
    uint32_t version = 0;
    uint64_t tensors = 0, pairs = 0;
    if (!in.read(magic, 4) || std::memcmp(magic, "GGUF", 4) != 0 || !ReadLe(in, version) ||
        (version != 2 && version != 3) || !ReadLe(in, tensors) || !ReadLe(in, pairs) || pairs > kMaxPairs)
        return 0;

    const size_t suffixLength = sizeof(kKeySuffix) - 1;
    std::string key;
    for (uint64_t i = 0; i < pairs; ++i) {
        uint64_t keyLength = 0;
        if (!ReadLe(in, keyLength) || keyLength == 0 || keyLength > kMaxKeyLength)
            return 0;
        key.resize(keyLength);
        uint32_t type = 0;
        if (!in.read(key.data(), static_cast<std::streamsize>(keyLength)) || !ReadLe(in, type))
            return 0;
        if (key.size() >= suffixLength && key.compare(key.size() - suffixLength, suffixLength, kKeySuffix) == 0)
            return ReadLayerCount(in, type);
        if (!SkipValue(in, type, 0))
            return 0;
    }
    return 0;
}
