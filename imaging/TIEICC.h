#pragma once
// An ICC colour profile carried with an image: the profile bytes, whether
// the pixels already went through it, and a handle of the colour-management
// service that opened it (opaque here; the service owns its meaning).
#include <cstddef>
#include <cstdint>
#include <vector>

class TIEICC {
public:
    // Frees a service handle; set together with the handle.
    using THandleRelease = void (*)(void* handle);

    TIEICC() = default;
    ~TIEICC();
    // Copies carry the bytes and the applied flag, never the handle: the
    // service opens its own for the copy on demand.
    TIEICC(const TIEICC& other);
    TIEICC& operator=(const TIEICC& other);

    void Assign(const TIEICC& other) { *this = other; }
    // Drops the bytes, the handle and the applied flag.
    void Clear();
    bool IsEmpty() const { return raw_.empty(); }

    // The profile bytes; replacing them drops the handle opened for the old ones.
    const std::vector<uint8_t>& Raw() const { return raw_; }
    const uint8_t* Data() const { return raw_.data(); }
    size_t Size() const { return raw_.size(); }
    void LoadFromBuffer(const uint8_t* data, size_t length);
    void SetRaw(std::vector<uint8_t> bytes);

    // Whether the pixels were already converted through this profile.
    bool IsApplied() const { return applied_; }
    void SetApplied(bool v) { applied_ = v; }

    // The service's handle for these bytes (null when not opened).
    void* Handle() const { return handle_; }
    // Takes ownership of the handle; the previous one is released.
    void SetHandle(void* handle, THandleRelease release);
    void FreeHandle();

private:
    std::vector<uint8_t> raw_;
    bool applied_ = false;
    void* handle_ = nullptr;
    THandleRelease release_ = nullptr;
};
