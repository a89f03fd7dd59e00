#include "platform/winrt/ImagingCom.h"

#include <new>

#include "platform/winrt/Error.h"

namespace winrt::impl {

namespace {

class PlatformStream final : public IStream {
public:
    explicit PlatformStream(Windows::Storage::Streams::IRandomAccessStream stream)
        : m_stream(std::move(stream)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == __uuidof(IUnknown) || iid == __uuidof(ISequentialStream) ||
            iid == __uuidof(IStream)) {
            *out = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&m_refs); }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG refs = InterlockedDecrement(&m_refs);
        if (refs == 0) delete this;
        return refs;
    }

    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG count, ULONG* read) override {
        return Guard([&] {
            ULONG total = 0;
            auto* bytes = static_cast<uint8_t*>(buffer);
            while (total < count) {
                const uint32_t n = m_stream.ReadBlocking(bytes + total, count - total);
                if (n == 0) break;
                total += n;
            }
            if (read) *read = total;
            return total == count ? S_OK : S_FALSE;
        });
    }
    HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override {
        return STG_E_ACCESSDENIED;
    }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin,
                                   ULARGE_INTEGER* position) override {
        return Guard([&] {
            LONGLONG base = 0;
            if (origin == STREAM_SEEK_CUR) {
                base = static_cast<LONGLONG>(m_stream.Position());
            } else if (origin == STREAM_SEEK_END) {
                base = static_cast<LONGLONG>(m_stream.Size());
            } else if (origin != STREAM_SEEK_SET) {
                return STG_E_INVALIDFUNCTION;
            }
            const LONGLONG to = base + move.QuadPart;
            if (to < 0) return STG_E_INVALIDFUNCTION;
            m_stream.Seek(static_cast<uint64_t>(to));
            if (position) position->QuadPart = static_cast<ULONGLONG>(to);
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*,
                                     ULARGE_INTEGER*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
        if (!stat) return E_POINTER;
        return Guard([&] {
            *stat = {};
            stat->type = STGTY_STREAM;
            stat->cbSize.QuadPart = m_stream.Size();
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

private:
    template <class F>
    static HRESULT Guard(F&& f) noexcept {
        try {
            return f();
        } catch (...) {
            return to_hresult_error().code();
        }
    }
    Windows::Storage::Streams::IRandomAccessStream m_stream;
    LONG m_refs = 1;
};

}  // namespace

Microsoft::WRL::ComPtr<IStream> MakeComStream(
    Windows::Storage::Streams::IRandomAccessStream stream) {
    Microsoft::WRL::ComPtr<IStream> result;
    result.Attach(new PlatformStream(std::move(stream)));
    return result;
}

}  // namespace winrt::impl
