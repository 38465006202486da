// Tells a GGUF model file by its magic and reads how many next-token prediction layers a GGUF model file declares, walking only its
// header and metadata within fixed bounds.
#pragma once

#include <chrono>
#include <string>

// True when the file starts with the GGUF magic (a model file, not a page or a broken download).
bool HasGgufMagic(const std::string& path);

// 0 to 64: the declared count; 0 when none is declared, the value is unusable, or the file is
// not a well-formed GGUF file within the bounds.
int GgufNextnPredictLayers(const std::string& path);

// The same answer worked out on a thread of its own and remembered per file (path, size and
// modification time) for the rest of the process. The caller waits at most `wait`: a walk still
// running then answers 0 now, and its answer serves the next launch.
int GgufNextnPredictLayersWithin(const std::string& path, std::chrono::milliseconds wait);
