#pragma once
// A drag source's data for the drop tests and the drop benchmark: a file list (CF_HDROP in global
// memory) or text only, and ways to misbehave when asked for the file list.
#include <windows.h>
#include <ole2.h>
#include <shlobj.h>
#include <wrl/client.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "common/ComObject.h"
#include "common/Handles.h"
#include "testkit/GlobalBlock.h"

namespace HalvotraWindows::Testing {

// A DROPFILES block as Explorer builds it: the header, then each path NUL-terminated, then an
// empty entry.
inline HGLOBAL MakeFileList(const std::vector<std::wstring>& paths) {
    std::wstring list;
    for (const auto& path : paths) list.append(path).push_back(L'\0');
    list.push_back(L'\0');
    DROPFILES header{};
    header.pFiles = sizeof(DROPFILES);
    header.fWide = TRUE;
    std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
    bytes.append(reinterpret_cast<const char*>(list.data()), list.size() * sizeof(wchar_t));
    return GlobalBlockOf(bytes);
}

inline HGLOBAL CopyGlobal(HGLOBAL source) {
    const UniqueGlobalLock data = ScopedGlobalLock(source);
    return data ? GlobalBlockOf(data.Get(), GlobalSize(source)) : nullptr;
}

class TestDataObject final : public ComObject<IDataObject> {
public:
    enum class Misbehaviour { None, GetDataFails, AnswersWithStream };

    static TestDataObject* Files(HGLOBAL fileList, Misbehaviour misbehaviour = Misbehaviour::None) {
        auto* object = new TestDataObject();
        object->m_fileList.Reset(fileList);
        object->m_misbehaviour = misbehaviour;
        return object;
    }
    static TestDataObject* FilesAt(const std::vector<std::wstring>& paths) {
        return Files(MakeFileList(paths));
    }
    static TestDataObject* TextOnly() { return new TestDataObject(); }

    HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
        ++getDataCalls;
        if (IsFileListRequest(format) && m_fileList) {
            if (m_misbehaviour == Misbehaviour::GetDataFails) return E_UNEXPECTED;
            if (m_misbehaviour == Misbehaviour::AnswersWithStream) {
                medium->tymed = TYMED_ISTREAM;
                CreateStreamOnHGlobal(nullptr, TRUE, &medium->pstm);
                medium->pUnkForRelease = nullptr;
                return S_OK;
            }
            medium->tymed = TYMED_HGLOBAL;
            medium->hGlobal = CopyGlobal(m_fileList.Get());
            medium->pUnkForRelease = nullptr;
            return S_OK;
        }
        if (format->cfFormat == CF_UNICODETEXT && (format->tymed & TYMED_HGLOBAL)) {
            static const wchar_t text[] = L"just some text";
            medium->tymed = TYMED_HGLOBAL;
            medium->hGlobal = GlobalBlockOf(text, sizeof(text));
            medium->pUnkForRelease = nullptr;
            return S_OK;
        }
        return DV_E_FORMATETC;
    }
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override {
        if (IsFileListRequest(format)) return m_fileList ? S_OK : DV_E_FORMATETC;
        if (format->cfFormat == CF_UNICODETEXT && (format->tymed & TYMED_HGLOBAL)) return S_OK;
        return DV_E_FORMATETC;
    }
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
        out->ptd = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override {
        if (direction != DATADIR_GET) return E_NOTIMPL;
        std::vector<FORMATETC> formats;
        if (m_fileList) formats.push_back({CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL});
        formats.push_back({CF_UNICODETEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL});
        return SHCreateStdEnumFmtEtc(static_cast<UINT>(formats.size()), formats.data(), out);
    }
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
        return OLE_E_ADVISENOTSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override {
        return OLE_E_ADVISENOTSUPPORTED;
    }

    std::atomic<int> getDataCalls{0};

private:
    TestDataObject() = default;
    static bool IsFileListRequest(const FORMATETC* format) {
        return format->cfFormat == CF_HDROP && format->dwAspect == DVASPECT_CONTENT &&
               (format->tymed & TYMED_HGLOBAL);
    }

    UniqueGlobalMemory m_fileList;
    Misbehaviour m_misbehaviour = Misbehaviour::None;
};

}  // namespace HalvotraWindows::Testing
