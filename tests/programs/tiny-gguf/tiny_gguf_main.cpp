// tiny-gguf <out.gguf> [context length]: writes the tiny test model (see tiny_gguf.h).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tiny_gguf.h"

namespace {

// Turns the command line into a call to the model writer. Help goes to standard output with status
// 0, a bad command line to standard error with status 2, and a failed write returns 1.
const char kUsage[] = "usage: tiny-gguf <out.gguf> [context length]\n"
                      "Writes the tiny test model to <out.gguf>.\n";

}  // namespace

int main(int argc, char** argv)
{
    const std::string first = argc >= 2 ? argv[1] : "";
    if (first == "--help" || first == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // Any other option is a mistake, never a file name.
    if (argc < 2 || argc > 3 || first.empty() || first[0] == '-') {
        std::fputs(kUsage, stderr);
        return 2;
    }
    tiny_gguf::Options options;
    if (argc == 3) {
        char* end = nullptr;
        const unsigned long context = std::strtoul(argv[2], &end, 10);
        // The end pointer catches text without digits and trailing characters, as in 12x. The
        // upper bound keeps the cast below from dropping bits where unsigned long has 64.
        if (end == argv[2] || *end != '\0' || context == 0 || context > 0xFFFFFFFFul) {
            std::fprintf(stderr, "tiny-gguf: the context length must be a positive number\n%s", kUsage);
            return 2;
        }
        options.context_length = static_cast<uint32_t>(context);
    }
    std::string error;
    if (!tiny_gguf::Write(first, options, error)) {
        std::fprintf(stderr, "tiny-gguf: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
