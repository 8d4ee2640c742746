/*
 * Keeps the profile bytes and applied flag as plain values and the service handle as an owned
 * resource: every call that replaces or drops the bytes releases the handle first, through the
 * routine given with it.
 */
#include "imaging/TIEICC.h"

TIEICC::~TIEICC() { FreeHandle(); }

TIEICC::TIEICC(const TIEICC& other) : raw_(other.raw_), applied_(other.applied_) {}

TIEICC& TIEICC::operator=(const TIEICC& other) {
    if (this == &other) return *this;
    FreeHandle();
    raw_ = other.raw_;
    applied_ = other.applied_;
    return *this;
}

void TIEICC::Clear() {
    FreeHandle();
    raw_.clear();
    raw_.shrink_to_fit();
    applied_ = false;
}

void TIEICC::LoadFromBuffer(const uint8_t* data, size_t length) {
    FreeHandle();
    if (data && length)
        raw_.assign(data, data + length);
    else
        raw_.clear();
    applied_ = false;
}

void TIEICC::SetRaw(std::vector<uint8_t> bytes) {
    FreeHandle();
    raw_ = std::move(bytes);
    applied_ = false;
}

void TIEICC::SetHandle(void* handle, THandleRelease release) {
    // Passing the handle already held only updates its release routine instead of freeing it.
    if (handle == handle_) {
        release_ = release;
        return;
    }
    FreeHandle();
    handle_ = handle;
    release_ = release;
}

void TIEICC::FreeHandle() {
    if (handle_ && release_) release_(handle_);
    handle_ = nullptr;
    release_ = nullptr;
}
