// The monospace face of the transcript (code boxes, tool blocks, cards, animation frames).
#pragma once

inline constexpr const char* kTranscriptMonoFace = "DejaVu Sans Mono";
