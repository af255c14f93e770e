// The cutter object's COM identity and the module's lifetime, through the
// loaded module: the interface map, reference counts, the class object and
// the lock count that DllCanUnloadNow reports, and aggregation.
#include "test_shell_module.h"

namespace kerf::test {
namespace {

class ShellIdentity : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Module().complete());
        // Every test leaves the module as it found it: nothing holds it.
        ASSERT_EQ(Module().can_unload_now(), S_OK);
    }
    void TearDown() override { EXPECT_EQ(Module().can_unload_now(), S_OK); }
};

TEST_F(ShellIdentity, QueryInterfaceAnswersFromTheInterfaceMap) {
    IKerfmark* cutter = CreateCutter(Module());
    ASSERT_NE(cutter, nullptr);
    IProvideClassInfo* class_info = nullptr;
    ASSERT_EQ(cutter->QueryInterface(IID_IProvideClassInfo, reinterpret_cast<void**>(&class_info)),
              S_OK);
    ASSERT_NE(class_info, nullptr);
    EXPECT_NE(static_cast<void*>(class_info), static_cast<void*>(cutter));
    // Error information for IKerfmark (and its IDispatch side), and the
    // run's warnings: tables of their own beside IKerfmark's.
    ISupportErrorInfo* support = nullptr;
    ASSERT_EQ(cutter->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)), S_OK);
    IKerfmarkRunReport* report = nullptr;
    ASSERT_EQ(cutter->QueryInterface(IID_IKerfmarkRunReport, reinterpret_cast<void**>(&report)), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IKerfmark), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IProvideClassInfo), S_FALSE);
    BSTR warnings = nullptr;
    EXPECT_EQ(report->GetWarnings(&warnings), S_OK);
    EXPECT_EQ(SysStringLen(warnings), 0u) << "no run, no warnings";
    SysFreeString(warnings);

    const struct {
        const char* what;
        const IID& iid;
        HRESULT result;
        void* pointer;
    } rows[] = {
        {"IKerfmark", IID_IKerfmark, S_OK, cutter},
        {"IDispatch", IID_IDispatch, S_OK, cutter},
        {"IUnknown", IID_IUnknown, S_OK, cutter},
        {"IProvideClassInfo", IID_IProvideClassInfo, S_OK, class_info},
        {"IProvideClassInfo2", IID_IProvideClassInfo2, E_NOINTERFACE, nullptr},
        {"ISupportErrorInfo", IID_ISupportErrorInfo, S_OK, support},
        {"IKerfmarkRunReport", IID_IKerfmarkRunReport, S_OK, report},
        {"IClassFactory", IID_IClassFactory, E_NOINTERFACE, nullptr},
        {"IDeleteInterval", IID_IDeleteInterval, E_NOINTERFACE, nullptr},
        {"IMarshal", IID_IMarshal, E_NOINTERFACE, nullptr},
    };
    // Every table answers the same, on the same object.
    IUnknown* tables[] = {cutter, class_info, support, report};
    for (IUnknown* table : tables) {
        for (const auto& row : rows) {
            void* out = reinterpret_cast<void*>(1);
            EXPECT_EQ(table->QueryInterface(row.iid, &out), row.result) << row.what;
            EXPECT_EQ(out, row.pointer) << row.what;
            if (out) static_cast<IUnknown*>(out)->Release();
        }
        EXPECT_EQ(table->QueryInterface(IID_IKerfmark, nullptr), E_POINTER);
    }
    EXPECT_EQ(report->Release(), 3u);
    EXPECT_EQ(support->Release(), 2u);
    EXPECT_EQ(class_info->Release(), 1u);
    EXPECT_EQ(cutter->Release(), 0u);
}

TEST_F(ShellIdentity, ReferenceCountsArePlainCounts) {
    IKerfmark* cutter = CreateCutter(Module());
    ASSERT_NE(cutter, nullptr);
    EXPECT_EQ(cutter->AddRef(), 2u);
    IProvideClassInfo* class_info = nullptr;
    ASSERT_EQ(cutter->QueryInterface(IID_IProvideClassInfo, reinterpret_cast<void**>(&class_info)),
              S_OK);
    EXPECT_EQ(class_info->AddRef(), 4u);  // one count for the whole object
    EXPECT_EQ(class_info->Release(), 3u);
    EXPECT_EQ(class_info->Release(), 2u);
    EXPECT_EQ(cutter->Release(), 1u);
    EXPECT_EQ(Module().can_unload_now(), S_FALSE);  // a live object holds the module
    EXPECT_EQ(cutter->Release(), 0u);
}

TEST_F(ShellIdentity, ClassObjectAndLockCountFollowTheirRules) {
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(Module().get_class_object(CLSID_CKerfmark, IID_IClassFactory, nullptr), E_POINTER);
    EXPECT_EQ(Module().get_class_object(IID_IKerfmark, IID_IClassFactory, &out),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(Module().get_class_object(CLSID_CKerfmark, IID_IKerfmark, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(Module().can_unload_now(), S_OK);

    // The table keeps one reference; the client's make it 2.
    IClassFactory* factory = ClassFactory(Module());
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(Module().can_unload_now(), S_FALSE);
    IClassFactory* second = ClassFactory(Module());
    EXPECT_EQ(second, factory);  // one class object for the life of the module
    EXPECT_EQ(second->Release(), 2u);
    EXPECT_EQ(factory->AddRef(), 3u);
    EXPECT_EQ(factory->Release(), 2u);
    IUnknown* as_unknown = nullptr;
    ASSERT_EQ(factory->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&as_unknown)), S_OK);
    EXPECT_EQ(static_cast<void*>(as_unknown), static_cast<void*>(factory));
    as_unknown->Release();

    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IKerfmark, nullptr), E_POINTER);
    // An interface outside the map: nothing stays alive.
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IProvideClassInfo2, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);

    // LockServer counts on its own.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(factory->Release(), 1u);
    EXPECT_EQ(Module().can_unload_now(), S_FALSE);
    factory = ClassFactory(Module());
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(Module().can_unload_now(), S_FALSE);  // still held by the client

    // A live cutter object holds the module after the class object is let go.
    IKerfmark* cutter = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&cutter)),
              S_OK);
    EXPECT_EQ(factory->Release(), 1u);
    EXPECT_EQ(Module().can_unload_now(), S_FALSE);
    EXPECT_EQ(cutter->Release(), 0u);
    EXPECT_EQ(Module().can_unload_now(), S_OK);
}

// Threads that ask for the class object at once all get the one object,
// and their references pass the count through 2 correctly.
TEST_F(ShellIdentity, ClassObjectIsSharedAcrossThreads) {
    struct Work {
        IClassFactory* seen[200] = {};
    } work[4];
    auto run = [](LPVOID argument) -> DWORD {
        Work& mine = *static_cast<Work*>(argument);
        for (IClassFactory*& seen : mine.seen) {
            seen = ClassFactory(Module());
            if (seen) seen->Release();
        }
        return 0;
    };
    HANDLE threads[4];
    for (int i = 0; i < 4; ++i) {
        threads[i] = CreateThread(nullptr, 0, run, &work[i], 0, nullptr);
        ASSERT_NE(threads[i], nullptr);
    }
    for (HANDLE thread : threads) {
        EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
        CloseHandle(thread);
    }
    IClassFactory* factory = ClassFactory(Module());
    ASSERT_NE(factory, nullptr);
    for (const Work& one : work)
        for (IClassFactory* seen : one.seen) EXPECT_EQ(seen, factory);
    EXPECT_EQ(factory->Release(), 1u);
}

// An outer object that keeps the cutter's inner unknown, answers its own
// IUnknown and hands everything else to the inner object.
class Outer : public IUnknown {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown)) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        return inner ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++count; }
    ULONG STDMETHODCALLTYPE Release() override { return --count; }

    ULONG count = 1;
    IUnknown* inner = nullptr;
};

TEST_F(ShellIdentity, AggregatedObjectCountsOnTheOuterObject) {
    IClassFactory* factory = ClassFactory(Module());
    ASSERT_NE(factory, nullptr);
    Outer outer;

    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(&outer, IID_IKerfmark, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);

    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)),
              S_OK);
    factory->Release();
    EXPECT_EQ(outer.count, 1u);  // created without a reference on the outer object
    EXPECT_EQ(outer.inner->AddRef(), 2u);
    EXPECT_EQ(outer.inner->Release(), 1u);

    IKerfmark* cutter = nullptr;
    ASSERT_EQ(outer.inner->QueryInterface(IID_IKerfmark, reinterpret_cast<void**>(&cutter)), S_OK);
    EXPECT_EQ(outer.count, 2u);
    EXPECT_EQ(cutter->AddRef(), 3u);  // the cutter's IUnknown slots are the outer object's
    EXPECT_EQ(cutter->Release(), 2u);

    IUnknown* identity = nullptr;
    ASSERT_EQ(cutter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
    identity->Release();

    IProvideClassInfo* class_info = nullptr;
    ASSERT_EQ(cutter->QueryInterface(IID_IProvideClassInfo, reinterpret_cast<void**>(&class_info)),
              S_OK);
    EXPECT_EQ(outer.count, 3u);
    EXPECT_EQ(class_info->Release(), 2u);

    // The aggregated object works as a plain one.
    LONG progress = -5;
    EXPECT_EQ(cutter->get_Progress(&progress), S_OK);
    EXPECT_EQ(progress, 0);
    EXPECT_EQ(cutter->Close(), S_OK);
    EXPECT_EQ(cutter->Release(), 1u);

    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(outer.inner->QueryInterface(IID_IProvideClassInfo2, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(outer.inner->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

    EXPECT_EQ(Module().can_unload_now(), S_FALSE);
    EXPECT_EQ(outer.inner->Release(), 0u);  // destroys the aggregate
    EXPECT_EQ(outer.count, 1u);
}

}  // namespace
}  // namespace kerf::test
