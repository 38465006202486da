// tiny-gguf <out.gguf> [context length]: writes the tiny test model (see tiny_gguf.h).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tiny_gguf.h"

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: tiny-gguf <out.gguf> [context length]\n");
        return 2;
    }
    tiny_gguf::Options options;
    if (argc == 3)
        options.context_length = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    std::string error;
    if (!tiny_gguf::Write(argv[1], options, error)) {
        std::fprintf(stderr, "tiny-gguf: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
