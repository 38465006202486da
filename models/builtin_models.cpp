// The catalogue compiled into the program: what the download dialog offers when no valid
// cached catalogue exists.
#include "models/model_catalog.h"

namespace vt_model_catalog {
namespace {

// Builds a fixed list of downloadable models, each row turned by one helper into a full record
// whose size text is derived from its byte count, so number and label cannot drift apart. The list
// is made on the first call and shared by every later caller. Its descriptions are also input for
// VtMacWording, which looks for exact sentences such as "Runs on CPU or minimal VRAM." and the
// form "Needs 10+ GB VRAM."; a reworded row no longer matches there and keeps its VRAM wording on
// a Mac.
DownloadableModel Entry(const char* name, const char* tag, const char* description, const char* repo,
                        const char* file, int64_t size, const char* mmproj = "", int64_t mmprojSize = 0,
                        bool starter = false)
{
    DownloadableModel m;
    m.name = name;
    m.tag = tag;
    m.description = description;
    m.author = "harlowen";
    m.repo = repo;
    m.file = file;
    m.sizeBytes = size;
    m.sizeText = FormatSize(size);
    m.mmproj = mmproj;
    m.mmprojSizeBytes = mmprojSize;
    // A model without a projector passes size 0 and keeps mmprojSizeText as the struct leaves it,
    // so no size is worded for a file that does not exist.
    if (mmprojSize > 0)
        m.mmprojSizeText = FormatSize(mmprojSize);
    m.starter = starter;
    return m;
}

}  // namespace

const std::vector<DownloadableModel>& BuiltInModels()
{
    // Built once, on first use, and thread-safe as a function-local static; the returned reference
    // stays valid until the program's statics are destroyed. Rows run from the smallest model file
    // to the largest, and one row, the 2000000000-byte one, sets starter. Sizes need 64 bits:
    // 3460000000 is already past the signed 32-bit range.
    static const std::vector<DownloadableModel> models{
        Entry("Gemma 3 1B", "Ultra-light", "Tiny chat model. Runs on integrated GPUs and 8 GB laptops.",
              "google_gemma-3-1b-it-GGUF", "google_gemma-3-1b-it-Q4_K_M.gguf", 800000000),
        Entry("Llama 3.2 3B", "Lightweight", "Meta's smallest chat model. Runs on CPU or minimal VRAM.",
              "Llama-3.2-3B-Instruct-GGUF", "Llama-3.2-3B-Instruct-Q4_K_M.gguf", 2000000000, "", 0, true),
        Entry("Gemma 4 E2B", "Fast", "Google's compact multimodal model. Vision and audio input. Low-spec friendly.",
              "google_gemma-4-E2B-it-GGUF", "google_gemma-4-E2B-it-Q4_K_M.gguf", 3460000000,
              "mmproj-google_gemma-4-E2B-it-f16.gguf", 986000000),
        Entry("Gemma 4 E4B", "Recommended",
              "Multimodal \u2014 vision and audio. Best balance of speed and quality for most users.",
              "google_gemma-4-E4B-it-GGUF", "google_gemma-4-E4B-it-Q4_K_M.gguf", 5410000000,
              "mmproj-google_gemma-4-E4B-it-f16.gguf", 990000000),
        Entry("Gemma 4 12B", "Step Up",
              "Dense 12B \u2014 big quality jump over E4B. Vision-capable. Needs 10+ GB VRAM.",
              "gemma-4-12B-it-GGUF", "gemma-4-12B-it-Q4_K_M.gguf", 7660000000, "mmproj-gemma-4-12B-it-f16.gguf",
              122000000),
        Entry("gpt-oss 20B", "Reasoning", "OpenAI's open model. Strong reasoning, math, and code. Needs 13+ GB VRAM.",
              "openai_gpt-oss-20b-GGUF", "openai_gpt-oss-20b-MXFP4.gguf", 12100000000),
        Entry("Gemma 4 26B A4B", "Fast & Powerful",
              "Mixture-of-Experts \u2014 26B knowledge at 4B speed. Vision-capable. Needs 18+ GB VRAM.",
              "google_gemma-4-26B-A4B-it-GGUF", "google_gemma-4-26B-A4B-it-Q4_K_M.gguf", 17000000000,
              "mmproj-google_gemma-4-26B-A4B-it-f16.gguf", 1190000000),
        Entry("Qwen 3.8 27B", "Top All-Rounder", "Alibaba's latest. Frontier quality, vision-capable. Needs 20+ GB VRAM.",
              "Qwen3.8-27B-GGUF", "Qwen3.8-27B-Q4_K_M.gguf", 17400000000, "mmproj-Qwen3.8-27B-f16.gguf", 928000000),
        Entry("Gemma 4 31B", "Top Quality",
              "Frontier-level Gemma. Highest quality, vision-capable. Requires 20+ GB VRAM.",
              "google_gemma-4-31B-it-GGUF", "google_gemma-4-31B-it-Q4_K_M.gguf", 19600000000,
              "mmproj-google_gemma-4-31B-it-f16.gguf", 1200000000),
    };
    return models;
}

}  // namespace vt_model_catalog
