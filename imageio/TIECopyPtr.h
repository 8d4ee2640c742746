#pragma once
// An owning pointer that copies what it points to: a group of the parameter
// record holding an optional object (a thumbnail, a profile, a block) stays a
// value, so the group's copy is the compiler's member-wise one.
#include <cstddef>
#include <memory>
#include <utility>

template <class T>
class TIECopyPtr {
public:
    TIECopyPtr() = default;
    TIECopyPtr(std::unique_ptr<T> p) : p_(std::move(p)) {}  // NOLINT: takes ownership like unique_ptr
    TIECopyPtr(const TIECopyPtr& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
    TIECopyPtr(TIECopyPtr&&) noexcept = default;
    TIECopyPtr& operator=(const TIECopyPtr& o) {
        if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
        return *this;
    }
    TIECopyPtr& operator=(TIECopyPtr&&) noexcept = default;
    TIECopyPtr& operator=(std::unique_ptr<T> p) {
        p_ = std::move(p);
        return *this;
    }

    T* get() const { return p_.get(); }
    T* operator->() const { return p_.get(); }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }
    bool operator==(std::nullptr_t) const { return p_ == nullptr; }
    void reset() { p_.reset(); }

private:
    std::unique_ptr<T> p_;
};
