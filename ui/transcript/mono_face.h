// The monospace face of the transcript (code boxes, tool blocks, cards, animation frames) and the
// size rule of animation frames.
#pragma once

inline constexpr const char* kTranscriptMonoFace = "DejaVu Sans Mono";

// Animation frames are one point smaller than the transcript font, 10 points when it has no size.
inline int AnimationPointSize(int controlPointSize)
{
    return controlPointSize > 0 ? controlPointSize - 1 : 10;
}
