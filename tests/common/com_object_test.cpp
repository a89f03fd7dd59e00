// The one IUnknown implementation: which interfaces QueryInterface answers, object identity, and
// a reference count that deletes the object exactly once, also under concurrent use.
#include <windows.h>
#include <objidl.h>
#include <oleidl.h>
#include <wrl/client.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/ComObject.h"

namespace HalvotraWindows {
namespace {

using Microsoft::WRL::ComPtr;

// Two unrelated interfaces; the destructor reports that it ran.
class TwoInterfaces final : public ComObject<IDropSource, IDropTarget> {
public:
    // The object writes through this pointer when destroyed, so the counter must outlive it.
    explicit TwoInterfaces(int* destroyed) : m_destroyed(destroyed) {}

    // These methods do nothing; the tests look only at the IUnknown behaviour the base provides.
    HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject*, DWORD, POINTL, DWORD*) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DragLeave() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Drop(IDataObject*, DWORD, POINTL, DWORD*) override { return S_OK; }

private:
    // Being private, the destructor can be reached only through Release. The override shows the
    // base destructor is virtual, so deletion through the base runs it and bumps the counter.
    ~TwoInterfaces() override { ++*m_destroyed; }
    int* m_destroyed;
};

TEST(ComObject, AnswersTheListedInterfacesAndIUnknownThroughTheFirst) {
    int destroyed = 0;
    const ComPtr<TwoInterfaces> object = MakeComObject<TwoInterfaces>(&destroyed);
    // Each implicit upcast yields the pointer to that base inside the object.
    IDropSource* const asSource = object.Get();
    IDropTarget* const asTarget = object.Get();
    // The two bases sit at different addresses in the object, so a mix-up shows.
    ASSERT_NE(static_cast<void*>(asSource), static_cast<void*>(asTarget));

    ComPtr<IDropSource> source;
    // Asking one interface for the other must give back exactly the other base's pointer.
    ASSERT_EQ(asTarget->QueryInterface(IID_PPV_ARGS(source.GetAddressOf())), S_OK);
    EXPECT_EQ(source.Get(), asSource);
    ComPtr<IDropTarget> target;
    ASSERT_EQ(asSource->QueryInterface(IID_PPV_ARGS(target.GetAddressOf())), S_OK);
    EXPECT_EQ(target.Get(), asTarget);

    // IUnknown is one pointer whichever interface is asked: COM compares objects by it.
    ComPtr<IUnknown> fromSource;
    ComPtr<IUnknown> fromTarget;
    ASSERT_EQ(asSource->QueryInterface(IID_PPV_ARGS(fromSource.GetAddressOf())), S_OK);
    ASSERT_EQ(asTarget->QueryInterface(IID_PPV_ARGS(fromTarget.GetAddressOf())), S_OK);
    EXPECT_EQ(fromSource.Get(), fromTarget.Get());
    // The identity pointer is the first listed base, IDropSource.
    EXPECT_EQ(static_cast<void*>(fromSource.Get()), static_cast<void*>(asSource));
}

TEST(ComObject, RefusesOtherInterfacesAndANullSlotWithoutTakingAReference) {
    int destroyed = 0;
    // Created with one reference, which the single Release that returns 0 later hands back.
    auto* object = new TwoInterfaces(&destroyed);
    // Preset to a non-null value, so the failed query visibly clears it.
    void* slot = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(object->QueryInterface(IID_IDataObject, &slot), E_NOINTERFACE);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(object->QueryInterface(IID_IDropSource, nullptr), E_POINTER);
    // The count reaching 0 here shows that neither failed query added a reference.
    EXPECT_EQ(object->Release(), 0u);
    EXPECT_EQ(destroyed, 1);
}

// mingw-w64's ComPtr::Attach adds a reference of its own: an object handed to it is never freed.
TEST(ComObject, AnOwnedNewObjectGoesWithItsLastOwner) {
    int destroyed = 0;
    {
        const ComPtr<TwoInterfaces> made = MakeComObject<TwoInterfaces>(&destroyed);
        // AdoptComReference takes over new's starting reference without adding one, so leaving the
        // scope frees both objects and the count becomes 2.
        const ComPtr<IDropTarget> adopted =
            AdoptComReference<IDropTarget>(new TwoInterfaces(&destroyed));
        ComPtr<IDropSource> copy = made;
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 2);
}

TEST(ComObject, TheLastReleaseDeletesTheObjectOnce) {
    int destroyed = 0;
    auto* object = new TwoInterfaces(&destroyed);
    IDropTarget* target = nullptr;
    // A successful query adds a second reference next to the creator's.
    ASSERT_EQ(object->QueryInterface(IID_IDropTarget, reinterpret_cast<void**>(&target)), S_OK);
    EXPECT_EQ(object->Release(), 1u);  // the creator's reference
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(target->Release(), 0u);
    EXPECT_EQ(destroyed, 1);
}

TEST(ComObject, ConcurrentReferencesDeleteOnceAtTheEnd) {
    int destroyed = 0;
    // The creator's reference stays held throughout, so the count can never reach zero while the
    // threads run.
    auto* object = new TwoInterfaces(&destroyed);
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([object] {
            // Each round takes and drops two references, leaving the count unchanged over each
            // full round.
            for (int i = 0; i < kRounds; ++i) {
                IUnknown* unknown = nullptr;
                object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown));
                object->AddRef();
                object->Release();
                unknown->Release();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(destroyed, 0);
    // Once the threads have joined, only the creator's reference is left, and releasing it must
    // delete the object.
    EXPECT_EQ(object->Release(), 0u);
    EXPECT_EQ(destroyed, 1);
}

}  // namespace
}  // namespace HalvotraWindows
