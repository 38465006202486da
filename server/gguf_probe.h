// Tells a GGUF model file by its magic and reads how many next-token prediction layers a GGUF model file declares, walking only its
// header and metadata within fixed bounds.
#pragma once

#include <string>

// True when the file starts with the GGUF magic (a model file, not a page or a broken download).
bool HasGgufMagic(const std::string& path);

// 0 to 64: the declared count; 0 when none is declared, the value is unusable, or the file is
// not a well-formed GGUF file within the bounds.
int GgufNextnPredictLayers(const std::string& path);
