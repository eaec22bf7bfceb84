/*
 * Builds by hand, as plain COM objects over RefCounted, the ICoreWebView2EnvironmentOptions object
 * that environment creation takes. EnvironmentOptions keeps each option as a member behind a
 * getter and setter and answers for the four options interfaces. SchemeRegistration holds one
 * custom scheme's name, two flags and its allowed origins. Getters hand strings out as fresh
 * CoTaskMem copies and arrays as CoTaskMem lists for the caller to free. make_environment_options
 * fills the language, the browser arguments, the target version and one scheme.
 */
#include "window/webview2/webview2_options.hpp"

#include <vector>

namespace brimly::wv2 {

namespace {

// The copy becomes the caller's to free with CoTaskMemFree. A failed allocation leaves *out null
// and returns E_OUTOFMEMORY.
HRESULT hand_out(const std::wstring& value, LPWSTR* out) {
    if (out == nullptr) return E_POINTER;
    *out = co_task_copy(value);
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT hand_out(BOOL value, BOOL* out) {
    if (out == nullptr) return E_POINTER;
    *out = value;
    return S_OK;
}

// A null string is kept as empty, so a later get hands out an empty copy rather than null.
HRESULT take(LPCWSTR value, std::wstring& into) {
    into = value != nullptr ? value : L"";
    return S_OK;
}

class SchemeRegistration final : public ComObject<ICoreWebView2CustomSchemeRegistration> {
public:
    // Both flags start FALSE and no origins are set.
    explicit SchemeRegistration(std::wstring name)
        : ComObject(IID_ICoreWebView2CustomSchemeRegistration), name_(std::move(name)) {}

    HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* out) override { return hand_out(name_, out); }
    HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* out) override { return hand_out(secure_, out); }
    HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL value) override {
        secure_ = value;
        return S_OK;
    }
    // Example: origins {a, b} give a two-entry CoTaskMem array whose entries are separate
    // CoTaskMem copies; the caller frees each entry and then the array. An empty list gives count
    // 0 and a null array, with no allocation.
    HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
        if (count == nullptr || origins == nullptr) return E_POINTER;
        *count = 0;
        *origins = nullptr;
        if (origins_.empty()) return S_OK;
        auto* list = static_cast<LPWSTR*>(CoTaskMemAlloc(origins_.size() * sizeof(LPWSTR)));
        if (list == nullptr) return E_OUTOFMEMORY;
        for (std::size_t i = 0; i < origins_.size(); ++i) list[i] = co_task_copy(origins_[i]);
        *count = static_cast<UINT32>(origins_.size());
        *origins = list;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32 count, LPCWSTR* origins) override {
        if (count > 0 && origins == nullptr) return E_POINTER;
        // Copies each string and replaces any earlier list; count 0 with a null pointer clears it.
        origins_.assign(origins, origins + count);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* out) override { return hand_out(authority_, out); }
    HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL value) override {
        authority_ = value;
        return S_OK;
    }

private:
    std::wstring name_;
    BOOL secure_ = FALSE;
    BOOL authority_ = FALSE;
    std::vector<std::wstring> origins_;
};

// The four options interfaces are separate bases, so each cast in QueryInterface gives a distinct
// pointer. IUnknown answers with the first interface's pointer, so every query for it yields the
// same identity.
class EnvironmentOptions final
    : public RefCounted<ICoreWebView2EnvironmentOptions, ICoreWebView2EnvironmentOptions2,
                        ICoreWebView2EnvironmentOptions3, ICoreWebView2EnvironmentOptions4> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        return answer(find_interface(iid, {{&IID_IUnknown, static_cast<ICoreWebView2EnvironmentOptions*>(this)},
                                           {&IID_ICoreWebView2EnvironmentOptions,
                                            static_cast<ICoreWebView2EnvironmentOptions*>(this)},
                                           {&IID_ICoreWebView2EnvironmentOptions2,
                                            static_cast<ICoreWebView2EnvironmentOptions2*>(this)},
                                           {&IID_ICoreWebView2EnvironmentOptions3,
                                            static_cast<ICoreWebView2EnvironmentOptions3*>(this)},
                                           {&IID_ICoreWebView2EnvironmentOptions4,
                                            static_cast<ICoreWebView2EnvironmentOptions4*>(this)}}),
                      out);
    }

    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* out) override { return hand_out(arguments_, out); }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override { return take(value, arguments_); }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* out) override { return hand_out(language_, out); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override { return take(value, language_); }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* out) override {
        return hand_out(target_version_, out);
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
        return take(value, target_version_);
    }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* out) override {
        return hand_out(single_sign_on_, out);
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL value) override {
        single_sign_on_ = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ExclusiveUserDataFolderAccess(BOOL* out) override {
        return hand_out(exclusive_folder_, out);
    }
    HRESULT STDMETHODCALLTYPE put_ExclusiveUserDataFolderAccess(BOOL value) override {
        exclusive_folder_ = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsCustomCrashReportingEnabled(BOOL* out) override {
        return hand_out(custom_crash_reporting_, out);
    }
    HRESULT STDMETHODCALLTYPE put_IsCustomCrashReportingEnabled(BOOL value) override {
        custom_crash_reporting_ = value;
        return S_OK;
    }

    // Each entry carries its own AddRef: the caller releases every registration and frees the
    // array with CoTaskMemFree. With none set, count is 0 and the array is null.
    HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(
        UINT32* count, ICoreWebView2CustomSchemeRegistration*** registrations) override {
        if (count == nullptr || registrations == nullptr) return E_POINTER;
        *count = 0;
        *registrations = nullptr;
        if (schemes_.empty()) return S_OK;
        auto* list = static_cast<ICoreWebView2CustomSchemeRegistration**>(
            CoTaskMemAlloc(schemes_.size() * sizeof(ICoreWebView2CustomSchemeRegistration*)));
        if (list == nullptr) return E_OUTOFMEMORY;
        for (std::size_t i = 0; i < schemes_.size(); ++i) {
            list[i] = schemes_[i].get();
            list[i]->AddRef();
        }
        *count = static_cast<UINT32>(schemes_.size());
        *registrations = list;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(
        UINT32 count, ICoreWebView2CustomSchemeRegistration** registrations) override {
        // A null list with a nonzero count is refused before anything changes. Otherwise the
        // earlier registrations are released and each new one is held by a reference of its own.
        if (count > 0 && registrations == nullptr) return E_POINTER;
        schemes_.clear();
        for (UINT32 i = 0; i < count; ++i) {
            schemes_.push_back(ComRef<ICoreWebView2CustomSchemeRegistration>::retain(registrations[i]));
        }
        return S_OK;
    }

private:
    // Private: only the last Release, through RefCounted, deletes the object.
    ~EnvironmentOptions() override = default;

    std::wstring arguments_;
    std::wstring language_;
    std::wstring target_version_;
    BOOL single_sign_on_ = FALSE;
    BOOL exclusive_folder_ = FALSE;
    BOOL custom_crash_reporting_ = FALSE;
    std::vector<ComRef<ICoreWebView2CustomSchemeRegistration>> schemes_;
};

}  // namespace

ComRef<ICoreWebView2EnvironmentOptions> make_environment_options(const EnvironmentChoices& choices) {
    // `new` gives the one reference that the returned ComRef adopts. These put_ calls always
    // return S_OK, so their results go unchecked.
    auto* options = new EnvironmentOptions();
    options->put_Language(choices.language.c_str());
    options->put_AdditionalBrowserArguments(choices.browser_arguments.c_str());
    options->put_TargetCompatibleBrowserVersion(choices.target_version.c_str());

    // Adopted here and retained again by SetCustomSchemeRegistrations, so the options still hold
    // the registration after this ComRef releases at return.
    auto scheme = ComRef<ICoreWebView2CustomSchemeRegistration>::adopt(new SchemeRegistration(choices.scheme));
    // Secure, so the frontend is a secure context; with an authority, as in devtools://localhost/.
    scheme->put_TreatAsSecure(TRUE);
    scheme->put_HasAuthorityComponent(TRUE);
    // A one-entry array of raw pointers, the form SetCustomSchemeRegistrations takes.
    ICoreWebView2CustomSchemeRegistration* list[] = {scheme.get()};
    options->SetCustomSchemeRegistrations(1, list);
    return ComRef<ICoreWebView2EnvironmentOptions>::adopt(options);
}

}  // namespace brimly::wv2
