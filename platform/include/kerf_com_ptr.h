// Owners for C++ hosts of the component: Bstr owns one BSTR, ComPtr<T>
// holds one reference to an interface, and ErrorDescription takes the
// error information a failed call left on the thread. C++20; hosts written
// in C do not include this header. It builds against this layer's own
// runtime and against the Windows API's headers alike.
#pragma once

#ifndef __cplusplus
#error "kerf_com_ptr.h is for C++ hosts"
#endif

#include <string>
#include <utility>

#include "kerf_platform.h"

namespace kerf {

// One BSTR, freed with its owner. Moves; does not copy.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(const OLECHAR* text) : value_(SysAllocString(text)) {}
    Bstr(const OLECHAR* text, UINT length) : value_(SysAllocStringLen(text, length)) {}
    // Takes over a BSTR someone else allocated.
    static Bstr Adopt(BSTR owned) {
        Bstr adopted;
        adopted.value_ = owned;
        return adopted;
    }
    // Narrow text in `code_page` (by default the one of the names the media
    // library takes); an empty string gives an empty BSTR, text that cannot
    // be converted a null one.
    static Bstr FromMultiByte(const std::string& narrow, UINT code_page = KERF_CP_MEDIA) {
        const int length = int(narrow.size());
        if (length == 0) return Bstr(nullptr, 0);
        const int needed = MultiByteToWideChar(code_page, 0, narrow.data(), length, nullptr, 0);
        if (needed <= 0) return {};
        Bstr wide(nullptr, UINT(needed));
        if (wide.value_) MultiByteToWideChar(code_page, 0, narrow.data(), length, wide.value_, needed);
        return wide;
    }

    Bstr(Bstr&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
    Bstr& operator=(Bstr&& other) noexcept {
        if (this != &other) {
            SysFreeString(value_);
            value_ = std::exchange(other.value_, nullptr);
        }
        return *this;
    }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { SysFreeString(value_); }

    BSTR get() const { return value_; }
    operator BSTR() const { return value_; }
    UINT Length() const { return SysStringLen(value_); }
    // For an out parameter: the BSTR held so far is freed.
    BSTR* Receive() {
        SysFreeString(value_);
        value_ = nullptr;
        return &value_;
    }
    // The text in `code_page`; "" for a null or empty BSTR.
    std::string ToMultiByte(UINT code_page = KERF_CP_MEDIA) const {
        const int length = int(Length());
        if (length == 0) return {};
        const int needed =
            WideCharToMultiByte(code_page, 0, value_, length, nullptr, 0, nullptr, nullptr);
        if (needed <= 0) return {};
        std::string narrow(size_t(needed), '\0');
        WideCharToMultiByte(code_page, 0, value_, length, narrow.data(), needed, nullptr, nullptr);
        return narrow;
    }

private:
    BSTR value_ = nullptr;
};

// One reference to an interface, released with its owner. Copying adds a
// reference; constructing from a raw pointer takes over the caller's.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    explicit ComPtr(T* adopted) : pointer_(adopted) {}
    ComPtr(const ComPtr& other) : pointer_(other.pointer_) {
        if (pointer_) pointer_->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(pointer_, other.pointer_);
        return *this;
    }
    ~ComPtr() { reset(); }

    T* get() const { return pointer_; }
    T* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }
    // Releases the reference held, if any.
    void reset() {
        if (T* held = std::exchange(pointer_, nullptr)) held->Release();
    }
    // Hands the reference to the caller.
    T* Detach() { return std::exchange(pointer_, nullptr); }
    // For an out parameter: the reference held so far is released.
    T** Receive() {
        reset();
        return &pointer_;
    }
    void** ReceiveVoid() { return reinterpret_cast<void**>(Receive()); }

private:
    T* pointer_ = nullptr;
};

// The description of the error information a failed call left on this
// thread, in `code_page`; "" when it left none. Taking it clears it.
inline std::string ErrorDescription(UINT code_page = KERF_CP_MEDIA) {
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.Receive()) != S_OK || !info) return "";
    Bstr description;
    info->GetDescription(description.Receive());
    return description.ToMultiByte(code_page);
}

}  // namespace kerf
