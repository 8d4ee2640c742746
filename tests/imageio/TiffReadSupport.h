#pragma once
// Reading TIFF files with our reader in tests, and making them with the
// tools that judge it (ImageMagick, tiffcp, tiffset).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "codecs/IEInitialize.h"
#include "codecs/tiff/TIFFReader.h"
#include "imageio/TIEMemoryStream.h"
#include "imageio/TIEWideFileStream.h"
#include "imageio/TIOParamsVals.h"
#include "imaging/TIEBitmap.h"
#include "tests/support/Shell.h"
#include "tests/support/TempDir.h"

namespace quillet::test {

struct TTiffRead {
    TIEBitmap bitmap;
    std::unique_ptr<TIEBitmap> mask;
    TIOParamsVals params;
    int imageCount = -1;
    TLoadResult result;
    // The load gave no rows a caller may use (or the progress record was aborted).
    bool aborted = false;
    bool Damaged() const { return result.status == TLoadStatus::damaged; }
};

// One ReadTIFF call on the bytes, as the front makes it; setup changes the
// record and the options first.
inline std::unique_ptr<TTiffRead> ReadTiffBytes(const std::string& bytes,
                                                const std::function<void(TIOParamsVals&, TTIFFReadOptions&)>& setup = {}) {
    IEInitialize();
    auto r = std::make_unique<TTiffRead>();
    r->params.ResetToDefaults();
    TTIFFReadOptions options;
    options.mask = &r->mask;
    if (setup) setup(r->params, options);
    TIEMemoryStream stream(bytes.data(), static_cast<int64_t>(bytes.size()));
    TProgressRec progress;
    progress.Aborting = &r->aborted;
    r->result = ReadTIFF(r->bitmap, stream, r->imageCount, options, progress, r->params);
    const bool usable = r->result.Loaded() || (r->Damaged() && !options.load.stopOnDamage);
    r->aborted = r->aborted || !usable;
    return r;
}

inline std::unique_ptr<TTiffRead> ReadTiffFile(const std::filesystem::path& path,
                                               const std::function<void(TIOParamsVals&, TTIFFReadOptions&)>& setup = {}) {
    return ReadTiffBytes(ReadFileBytes(path), setup);
}

inline void Native(TIOParamsVals& p, TTIFFReadOptions&) { p.nativePixelFormat = true; }

// Runs a tool that must succeed; throws (failing the test) when it does not.
inline void Tool(const std::string& command) {
    int status = -1;
    const std::string out = RunCommand(command + " 2>&1", &status);
    if (status != 0) throw std::runtime_error(command + " failed:\n" + out);
}

}  // namespace quillet::test
