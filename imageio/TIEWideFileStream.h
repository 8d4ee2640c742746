#pragma once
// A file stream opened by name. Names are UTF-8 bytes passed to the system
// unchanged. Writes are gathered into large ones: a save otherwise makes a
// system call per row or entry.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/fs/TStream.h"

// Open modes: an access mode, optionally or-ed with a sharing mode. Sharing
// is advisory here (POSIX has no mandatory share modes) and only recorded.
enum : uint32_t {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmShareExclusive = 0x0010,
    fmShareDenyWrite = 0x0020,
    fmShareDenyNone = 0x0040,
    fmCreate = 0xFF00,  // create or truncate, read and write
};

class TIEWideFileStream : public TStream {
public:
    // Raises EFOpenError ("Cannot open file \"%s\". %s") or, with fmCreate,
    // EFCreateError ("Cannot create file \"%s\". %s").
    TIEWideFileStream(const std::string& fileName, uint32_t mode);
    // Adopts an open descriptor (closed with the stream).
    TIEWideFileStream(int fd, const std::string& fileName);
    ~TIEWideFileStream() override;
    TIEWideFileStream(const TIEWideFileStream&) = delete;
    TIEWideFileStream& operator=(const TIEWideFileStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override;

    // Cuts or extends the file at the current position.
    bool Truncate();
    // Forces the written bytes to the disk; false when the system reports an
    // error, or when a gathered write failed before.
    bool Flush();
    // Hands the gathered bytes to the system: false when any write of the
    // stream's failed or fell short. Call it before using Handle() for I/O.
    bool FlushWrites();

    const std::string& FileName() const { return fileName_; }
    int Handle() const { return fd_; }

private:
    int fd_ = -1;
    std::string fileName_;
    std::vector<uint8_t> pending_;  // written, not yet handed to the system
    int64_t pendingAt_ = 0;         // the file offset of pending_'s first byte
    bool writeFailed_ = false;      // sticky: the caller learns it at the latest from FlushWrites
};

// The texts of the two file errors, with the system's message for errnum.
std::string IEFileOpenErrorText(const std::string& fileName, int errnum);
std::string IEFileCreateErrorText(const std::string& fileName, int errnum);
