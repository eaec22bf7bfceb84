#pragma once

// Small COM pieces for the WebView2 backend. mingw-w64 has neither WRL's implements.h nor
// __uuidof for the SDK's interfaces, so objects are written by hand and interfaces are asked for
// by their IID_ constants.
#include "common/windows_api.hpp"
#include <WebView2.h>

#include <atomic>
#include <initializer_list>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "common/error_chain.hpp"

namespace brimly::wv2 {

// An owning interface pointer: holds one reference and releases it at the end.
template <class T>
class ComRef {
public:
    ComRef() = default;
    ComRef(std::nullptr_t) {}
    // Adopts a reference the caller already holds (a creation's result).
    static ComRef adopt(T* pointer) noexcept {
        ComRef ref;
        ref.pointer_ = pointer;
        return ref;
    }
    // Takes a reference of its own.
    static ComRef retain(T* pointer) noexcept {
        if (pointer != nullptr) pointer->AddRef();
        return adopt(pointer);
    }
    ComRef(const ComRef& other) noexcept : pointer_(other.pointer_) {
        if (pointer_ != nullptr) pointer_->AddRef();
    }
    ComRef(ComRef&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    ComRef& operator=(ComRef other) noexcept {
        std::swap(pointer_, other.pointer_);
        return *this;
    }
    ~ComRef() { reset(); }

    void reset() noexcept {
        if (pointer_ != nullptr) std::exchange(pointer_, nullptr)->Release();
    }
    [[nodiscard]] T* get() const noexcept { return pointer_; }
    T* operator->() const noexcept { return pointer_; }
    explicit operator bool() const noexcept { return pointer_ != nullptr; }
    // For an out parameter; whatever was held is released first.
    T** put() noexcept {
        reset();
        return &pointer_;
    }
    void** put_void() noexcept { return reinterpret_cast<void**>(put()); }

    // The object's interface `iid`, or null where it has none.
    template <class U>
    [[nodiscard]] ComRef<U> query(REFIID iid) const noexcept {
        ComRef<U> out;
        if (pointer_ != nullptr) pointer_->QueryInterface(iid, out.put_void());
        return out;
    }

private:
    T* pointer_ = nullptr;
};

// One row of a QueryInterface table: an interface's id and the object as that interface.
struct InterfaceEntry {
    const IID* iid;
    void* object;
};

// The object of the row whose id is `iid`, or null: QueryInterface as a table rather than a chain.
inline void* find_interface(REFIID iid, std::initializer_list<InterfaceEntry> table) noexcept {
    for (const auto& entry : table) {
        if (IsEqualIID(iid, *entry.iid)) return entry.object;
    }
    return nullptr;
}

// The reference count of an object implementing `Interfaces`, counted from one; the last
// Release deletes it. Each object answers QueryInterface itself, through `answer`.
template <class... Interfaces>
class RefCounted : public Interfaces... {
public:
    RefCounted() = default;
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;

    ULONG STDMETHODCALLTYPE AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }

protected:
    virtual ~RefCounted() = default;

    // QueryInterface's answer: `found` (the object as the interface asked for, or null) and a
    // reference of the caller's own.
    HRESULT answer(void* found, void** out) noexcept {
        *out = found;
        if (found == nullptr) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }

private:
    std::atomic<ULONG> refs_{1};
};

// IUnknown for an object of one interface (and IUnknown).
template <class Interface>
class ComObject : public RefCounted<Interface> {
public:
    explicit ComObject(REFIID iid) noexcept : iid_(iid) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        const bool known = IsEqualIID(iid, iid_) || IsEqualIID(iid, IID_IUnknown);
        return this->answer(known ? static_cast<Interface*>(this) : nullptr, out);
    }

private:
    IID iid_;
};

template <class Interface, class Method = decltype(&Interface::Invoke)>
class Handler;

// A completion or event handler of the SDK (one Invoke) around a callable.
template <class Interface, class... Args>
class Handler<Interface, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> final : public ComObject<Interface> {
public:
    Handler(REFIID iid, std::move_only_function<HRESULT(Args...)> invoke)
        : ComObject<Interface>(iid), invoke_(std::move(invoke)) {}
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return invoke_(args...); }

private:
    std::move_only_function<HRESULT(Args...)> invoke_;
};

template <class Interface, class F>
ComRef<Interface> make_handler(REFIID iid, F&& invoke) {
    return ComRef<Interface>::adopt(new Handler<Interface>(iid, std::forward<F>(invoke)));
}

// The SDK's UTF-16 as UTF-8 (the other way is wide_from_utf8). Only ever given valid text.
std::string narrow(std::wstring_view text);
// A string the SDK gave (CoTaskMem), as UTF-8, and freed.
std::string take_string(LPWSTR text);
// A copy the receiver frees with CoTaskMemFree, as the SDK's getters hand out.
LPWSTR co_task_copy(std::wstring_view text);

// The runtime's failure worded by the system, with the code: "... (HRESULT 0x80070002)".
ErrorChain hresult_error(HRESULT code);

// Nothing when the call succeeded; else its failure under `what`.
Result<void> check(HRESULT result, const char* what);

}  // namespace brimly::wv2
