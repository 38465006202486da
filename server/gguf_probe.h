// Reads how many next-token prediction layers a GGUF model file declares, walking only its
// header and metadata within fixed bounds.
#pragma once

#include <string>

// 0 to 64: the declared count; 0 when none is declared, the value is unusable, or the file is
// not a well-formed GGUF file within the bounds.
int GgufNextnPredictLayers(const std::string& path);
