#pragma once
// Where the benchmarks find their inputs: the folder scripts/make-bench-corpus
// fills (bench-corpus/ of the source tree by default), or QUILLET_BENCH_CORPUS.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

inline std::filesystem::path BenchCorpusFile(const char* name) {
    const char* env = std::getenv("QUILLET_BENCH_CORPUS");
    return std::filesystem::path(env ? env : QUILLET_BENCH_CORPUS_DIR) / name;
}

// What to tell the user when an input is missing.
inline constexpr const char* kMakeBenchCorpusHint = "make it with scripts/make-bench-corpus";

// A folder of this process's own under the temporary folder, made once.
inline std::filesystem::path BenchWorkDir(const char* tag) {
    static const std::filesystem::path dir = [tag] {
        std::filesystem::path d =
            std::filesystem::temp_directory_path() / (std::string("quillet-bench-") + tag + "-" + std::to_string(getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

// A fresh copy of a corpus file in dir, named for who works on it.
inline std::filesystem::path FreshCorpusCopy(const std::filesystem::path& dir, const char* scan, const char* who) {
    const std::filesystem::path file = dir / (std::string(who) + "_" + scan);
    std::filesystem::copy_file(BenchCorpusFile(scan), file, std::filesystem::copy_options::overwrite_existing);
    return file;
}
