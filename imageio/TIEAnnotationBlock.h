#pragma once
// The program's own annotation block: an opaque byte sequence carried from
// load to save (JPEG APP1 with a signature, or a TIFF tag), never interpreted.
#include <cstdint>
#include <vector>

class TIOParamsVals;

class TIEAnnotationBlock {
public:
    // The 12 signature bytes that open the block in a JPEG marker.
    static constexpr char kSignature[] = "QUILLETANNOT";
    static constexpr int kSignatureLength = 12;

    TIEAnnotationBlock() : record_(nullptr) {}
    explicit TIEAnnotationBlock(TIOParamsVals* record) : record_(record) {}
    // A copy takes the bytes: the back reference stays this holder's own.
    TIEAnnotationBlock(const TIEAnnotationBlock& other) : record_(nullptr), bytes_(other.bytes_) {}
    TIEAnnotationBlock& operator=(const TIEAnnotationBlock& other) {
        bytes_ = other.bytes_;
        return *this;
    }
    void SetRecord(TIOParamsVals* record) { record_ = record; }

    TIOParamsVals* Record() const { return record_; }
    bool IsEmpty() const { return bytes_.empty(); }
    void Clear() { bytes_.clear(); }
    // Copies the bytes (the back reference stays this holder's own).
    void Assign(const TIEAnnotationBlock& other) { bytes_ = other.bytes_; }

    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    void SetBytes(const void* data, int length);

    // True when the payload holds at least the signature and begins with it.
    static bool IsAnnotationBlock(const void* data, int length);
    // Clears, then keeps the bytes after the signature of an annotation
    // block; returns false (and stays empty) for anything else.
    bool LoadFromBlock(const void* data, int length);
    // The signature followed by the bytes; empty when nothing is stored.
    std::vector<uint8_t> SaveToBlock() const;

private:
    TIOParamsVals* record_;
    std::vector<uint8_t> bytes_;
};
