#pragma once
// How many workers quillet-batch starts when -j is not given.
#include <cstdint>
#include <string>
#include <vector>

// The decoded size of the first image of a JPEG or TIFF file as its codec's
// Describe states it (bytes of the bitmap a load would make, about); 0 when
// the headers cannot be read. Reads headers and directories, never the image data.
int64_t HeaderDecodedBytes(const std::string& path);

// One worker per core the process may run on, but no more than the memory
// available holds: each worker is counted at twice the largest decoded size
// among the files' headers (the loaded image and its bordered canvas), capped
// at maxImageBytes, plus 8 MiB; never more workers than files, at least one.
int DefaultWorkerCount(const std::vector<std::string>& files, int64_t maxImageBytes);

// The computation itself, for given machine figures.
int WorkerCountFor(int cores, int64_t availableBytes, int64_t largestDecoded, size_t files);
