#pragma once
// Where the benchmarks find their inputs: the folder scripts/make-bench-corpus
// fills (bench-corpus/ of the source tree by default), or QUILLET_BENCH_CORPUS.
#include <cstdlib>
#include <filesystem>

inline std::filesystem::path BenchCorpusFile(const char* name) {
    const char* env = std::getenv("QUILLET_BENCH_CORPUS");
    return std::filesystem::path(env ? env : QUILLET_BENCH_CORPUS_DIR) / name;
}

// What to tell the user when an input is missing.
inline constexpr const char* kMakeBenchCorpusHint = "make it with scripts/make-bench-corpus";
