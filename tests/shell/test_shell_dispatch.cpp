// IKerfmark's IDispatch side as a script host uses it, through the module
// loaded by the layer's loader: the name table, Invoke's checks, argument
// coercion and results, and the interface's type information.
#include <functional>
#include <vector>

#include "test_shell_module.h"

namespace kerf::test {
namespace {

// Drives the cutter through its late-bound interface: names go to GetIDsOfNames, and numbers with
// VARIANT arguments go to Invoke. The fixture gives each test a cutter of its own, closes it
// afterwards and checks that no reference is left. The tests own the VARIANTs they build. Invoke
// may convert an argument where it lies, so they inspect the same storage after the call and then
// clear it. Out values often start at a marker such as -99 or 99, because 0 is itself a valid
// answer.
constexpr HRESULT kCutterFailure = HRESULT(0x80000001);

class ShellDispatch : public testing::Test {
protected:
    // A fatal assertion here skips the test body, but googletest still runs TearDown.
    void SetUp() override {
        ASSERT_TRUE(Module().complete());
        cutter_ = CreateCutter(Module());
        ASSERT_NE(cutter_, nullptr);
    }
    void TearDown() override {
        // The pointer is null when SetUp stopped early. Otherwise a final count of 0 shows that
        // neither the test nor an Invoke call left a reference behind.
        if (cutter_) {
            cutter_->Close();
            EXPECT_EQ(cutter_->Release(), 0u);
        }
    }

    // The arguments are passed by non-const reference, and their storage goes straight into
    // DISPPARAMS, so the caller sees a conversion made in place. No named arguments are passed,
    // and an empty vector becomes a null pointer with count 0.
    HRESULT Invoke(DISPID member, std::vector<VARIANT>& args, VARIANT* result,
                   UINT* arg_error = nullptr, WORD flags = DISPATCH_METHOD) {
        DISPPARAMS params = {args.empty() ? nullptr : args.data(), nullptr, UINT(args.size()), 0};
        return cutter_->Invoke(member, IID_NULL, 0, flags, &params, result, nullptr, arg_error);
    }

    IKerfmark* cutter_ = nullptr;
};

// A host decision object that keeps every packet.
struct KeepEverything : CDeleteIntervalBase {
    // Hands the time back unchanged. The one test that makes this object only passes it to the
    // cutter and counts its references.
    HRESULT STDMETHODCALLTYPE MapTime(double time, double* new_time) override {
        *new_time = time;
        return S_OK;
    }
};

VARIANT Empty() {
    VARIANT v;
    VariantInit(&v);
    return v;
}
VARIANT I4(LONG value) {
    VARIANT v = Empty();
    V_VT(&v) = VT_I4;
    V_I4(&v) = value;
    return v;
}
// The VARIANT owns the new BSTR, so the caller must clear it, usually through ClearAll.
VARIANT String(const std::string& text) {
    VARIANT v = Empty();
    V_VT(&v) = VT_BSTR;
    V_BSTR(&v) = SysAllocString(Wide(text).c_str());
    return v;
}
// Frees what each element owns and leaves it VT_EMPTY; the vector keeps its size. VariantClear
// does not free what a VT_BYREF element points to, so the tests release such targets themselves.
void ClearAll(std::vector<VARIANT>& args) {
    for (VARIANT& v : args) VariantClear(&v);
}

// Methods and properties have nonzero numbers, and a getter answers with or without its "get_"
// prefix. Parameter names such as "FileIn" all give 0, which is why the marker is -99.
TEST_F(ShellDispatch, NamesMapToTheirDispidsIgnoringCase) {
    const struct {
        const char* name;
        DISPID dispid;
    } rows[] = {
        {"Open", 1},         {"open", 1},         {"OPEN", 1},
        {"SetDeleteIntervalInterface", 2},        {"setdeleteintervalinterface", 2},
        {"Save", 3},         {"Close", 4},        {"Progress", 11},
        {"get_Progress", 11}, {"Duration", 12},   {"GET_DURATION", 12},
        {"Format", 13},      {"get_Format", 13},  {"FileIn", 0},
        {"newVal", 0},       {"FileOut", 0},      {"PVAL", 0},
    };
    for (const auto& row : rows) {
        std::u16string name = Wide(row.name);
        LPOLESTR names[] = {name.data()};
        DISPID dispid = -99;
        EXPECT_EQ(cutter_->GetIDsOfNames(IID_NULL, names, 1, 0, &dispid), S_OK) << row.name;
        EXPECT_EQ(dispid, row.dispid) << row.name;
    }
}

// Numbers found before the unknown name stay written and later slots are untouched: "Close",
// "Bogus", "Open" gives 4, -99, -99, although "Open" is a known name.
TEST_F(ShellDispatch, GetIDsOfNamesStopsAtTheFirstUnknownName) {
    const struct {
        std::vector<std::string> names;
        HRESULT result;
        std::vector<DISPID> dispids;  // -99: not written
    } rows[] = {
        {{"Open", "FileIn"}, S_OK, {1, 0}},
        {{"Save", "Bogus"}, DISP_E_UNKNOWNNAME, {3, -99}},
        {{"Bogus", "Open"}, DISP_E_UNKNOWNNAME, {-99, -99}},
        {{"Close", "Bogus", "Open"}, DISP_E_UNKNOWNNAME, {4, -99, -99}},
        {{"Progres"}, DISP_E_UNKNOWNNAME, {-99}},
        {{"get_Open"}, DISP_E_UNKNOWNNAME, {-99}},
        {{""}, DISP_E_UNKNOWNNAME, {-99}},
    };
    for (const auto& row : rows) {
        std::vector<std::u16string> wide;
        for (const std::string& name : row.names) wide.push_back(Wide(name));
        std::vector<LPOLESTR> names;
        // The pointers are taken only once the vector of strings is complete. Growing it could
        // move the strings and leave earlier pointers dangling.
        for (std::u16string& name : wide) names.push_back(name.data());
        std::vector<DISPID> dispids(names.size(), -99);
        EXPECT_EQ(cutter_->GetIDsOfNames(IID_NULL, names.data(), UINT(names.size()), 0,
                                         dispids.data()),
                  row.result)
            << row.names[0];
        EXPECT_EQ(dispids, row.dispids) << row.names[0];
    }
    // With no names to look up, null arrays are accepted.
    EXPECT_EQ(cutter_->GetIDsOfNames(IID_NULL, nullptr, 0, 0, nullptr), S_OK);
}

// More than one argument is refused before the member is looked up: member 5 gives
// DISP_E_MEMBERNOTFOUND with no argument but DISP_E_BADPARAMCOUNT with two. Each row holds a
// function, so its strings are allocated only when the row runs and are freed in the same pass.
TEST_F(ShellDispatch, InvokeChecksArgumentsBeforeCallingAnything) {
    const struct {
        DISPID member;
        std::function<std::vector<VARIANT>()> args;
        HRESULT result;
    } rows[] = {
        {5, [] { return std::vector<VARIANT>{}; }, DISP_E_MEMBERNOTFOUND},
        {5, [] { return std::vector<VARIANT>{I4(1), I4(2)}; }, DISP_E_BADPARAMCOUNT},
        {0, [] { return std::vector<VARIANT>{}; }, DISP_E_MEMBERNOTFOUND},
        {14, [] { return std::vector<VARIANT>{I4(1)}; }, DISP_E_MEMBERNOTFOUND},
        {-1, [] { return std::vector<VARIANT>{}; }, DISP_E_MEMBERNOTFOUND},
        {1, [] { return std::vector<VARIANT>{}; }, DISP_E_BADPARAMCOUNT},
        {1, [] { return std::vector<VARIANT>{String("a"), String("b")}; }, DISP_E_BADPARAMCOUNT},
        {2, [] { return std::vector<VARIANT>{}; }, DISP_E_BADPARAMCOUNT},
        {3, [] { return std::vector<VARIANT>{}; }, DISP_E_BADPARAMCOUNT},
        {4, [] { return std::vector<VARIANT>{I4(1)}; }, DISP_E_BADPARAMCOUNT},
        {11, [] { return std::vector<VARIANT>{I4(1)}; }, DISP_E_BADPARAMCOUNT},
        {12, [] { return std::vector<VARIANT>{I4(1)}; }, DISP_E_BADPARAMCOUNT},
        {13, [] { return std::vector<VARIANT>{I4(1)}; }, DISP_E_BADPARAMCOUNT},
    };
    for (const auto& row : rows) {
        std::vector<VARIANT> args = row.args();
        VARIANT result = I4(77);  // overwritten with VT_EMPTY once the count is at most 1
        EXPECT_EQ(Invoke(row.member, args, &result), row.result) << row.member;
        // With two arguments the result still holds the VT_I4 it started with; with none or one it
        // has been reset, even though the call fails.
        EXPECT_EQ(V_VT(&result), args.size() > 1 ? VT_I4 : VT_EMPTY) << row.member;
        ClearAll(args);
    }
    VARIANT result = Empty();
    EXPECT_EQ(cutter_->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, nullptr, &result, nullptr,
                              nullptr),
              DISP_E_BADVARTYPE);
}

TEST_F(ShellDispatch, InvokeCoercesTheArgumentInPlace) {
    // Open with a number: the caller's VARIANT holds its string form after.
    std::vector<VARIANT> args = {I4(42)};
    // The cutter's own failure code, not DISP_E_TYPEMISMATCH, shows that the conversion worked and
    // the call reached the cutter.
    EXPECT_EQ(Invoke(1, args, nullptr), kCutterFailure);
    ASSERT_EQ(V_VT(&args[0]), VT_BSTR);
    EXPECT_EQ(Narrow(V_BSTR(&args[0])), "42");
    ClearAll(args);

    // A string by reference is refused without a conversion.
    BSTR referenced = SysAllocString(u"missing.mpg");
    VARIANT by_ref = Empty();
    V_VT(&by_ref) = VT_BYREF | VT_BSTR;
    V_BYREF(&by_ref) = &referenced;
    // Only the VARIANT structure is copied; the string still belongs to the local variable and is
    // freed below.
    args = {by_ref};
    UINT arg_error = 99;
    EXPECT_EQ(Invoke(1, args, nullptr, &arg_error), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(arg_error, 0u);
    EXPECT_EQ(V_VT(&args[0]), VT_BYREF | VT_BSTR);
    SysFreeString(referenced);

    // One level of VT_BYREF|VT_VARIANT is followed; the referenced VARIANT
    // is converted in place.
    VARIANT inner = I4(7);
    VARIANT outer = Empty();
    V_VT(&outer) = VT_BYREF | VT_VARIANT;
    V_VARIANTREF(&outer) = &inner;
    args = {outer};
    EXPECT_EQ(Invoke(1, args, nullptr), kCutterFailure);
    ASSERT_EQ(V_VT(&inner), VT_BSTR);
    EXPECT_EQ(Narrow(V_BSTR(&inner)), "7");
    // The outer VARIANT keeps its type, as only the one it refers to was converted.
    EXPECT_EQ(V_VT(&args[0]), VT_BYREF | VT_VARIANT);

    // A second level is not followed.
    VARIANT outermost = Empty();
    V_VT(&outermost) = VT_BYREF | VT_VARIANT;
    // The chain is now outermost, outer, inner. The innermost value is already the string "7", so
    // the refusal comes from the depth and not from the value. That is also why inner is cleared
    // only after this call.
    V_VARIANTREF(&outermost) = &outer;
    args = {outermost};
    arg_error = 99;
    EXPECT_EQ(Invoke(1, args, nullptr, &arg_error), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(arg_error, 0u);
    VariantClear(&inner);

    // A value that has no string form.
    VARIANT null_value = Empty();
    V_VT(&null_value) = VT_NULL;
    args = {null_value};
    EXPECT_EQ(Invoke(1, args, nullptr, nullptr), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(V_VT(&args[0]), VT_NULL);

    // SetDeleteIntervalInterface with a dispatch object: it becomes VT_UNKNOWN.
    IDeleteInterval* provider = new KeepEverything;
    provider->AddRef();  // the VARIANT's reference
    VARIANT dispatch = Empty();
    V_VT(&dispatch) = VT_DISPATCH;
    V_DISPATCH(&dispatch) = provider;
    args = {dispatch};
    EXPECT_EQ(Invoke(2, args, nullptr), S_OK);
    EXPECT_EQ(V_VT(&args[0]), VT_UNKNOWN);
    ClearAll(args);

    // An empty argument is no interface: refused, the caller's VARIANT
    // untouched, and the cutter keeps the provider it has.
    args = {Empty()};
    arg_error = 99;
    EXPECT_EQ(Invoke(2, args, nullptr, &arg_error), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(arg_error, 0u);
    EXPECT_EQ(V_VT(&args[0]), VT_EMPTY);
    EXPECT_EQ(provider->AddRef(), 3u);  // ours, the cutter's and this one
    provider->Release();
    EXPECT_EQ(cutter_->Close(), S_OK);  // drops the cutter's reference
    EXPECT_EQ(provider->Release(), 0u);

    // A string is no interface.
    args = {String("x")};
    EXPECT_EQ(Invoke(2, args, nullptr), DISP_E_TYPEMISMATCH);
    ClearAll(args);
}

TEST_F(ShellDispatch, MembersReturnTheirResults) {
    std::vector<VARIANT> none;
    VARIANT result = Empty();

    std::vector<VARIANT> args = {String("/nonexistent/input.mpg")};
    EXPECT_EQ(Invoke(1, args, &result), kCutterFailure);
    EXPECT_EQ(V_VT(&result), VT_EMPTY);
    ClearAll(args);

    VARIANT no_provider = Empty();
    V_VT(&no_provider) = VT_UNKNOWN;
    // A null VT_UNKNOWN is accepted as "no provider", unlike the VT_EMPTY argument refused in the
    // coercion test.
    V_UNKNOWN(&no_provider) = nullptr;
    args = {no_provider};
    EXPECT_EQ(Invoke(2, args, &result), S_OK);
    EXPECT_EQ(V_VT(&result), VT_EMPTY);

    args = {String("/tmp/never-written.mpg")};
    EXPECT_EQ(Invoke(3, args, &result), S_FALSE);  // nothing prepared
    ClearAll(args);

    // Starts with a value so that VT_EMPTY afterwards proves Invoke reset it, although Close
    // returns nothing.
    result = I4(5);
    EXPECT_EQ(Invoke(4, none, &result), S_OK);
    EXPECT_EQ(V_VT(&result), VT_EMPTY);

    // A getter answers whether it is invoked as a property or as a method.
    for (WORD flags : {WORD(DISPATCH_PROPERTYGET), WORD(DISPATCH_METHOD)}) {
        EXPECT_EQ(Invoke(11, none, &result, nullptr, flags), S_OK);
        EXPECT_EQ(V_VT(&result), VT_I4);
        EXPECT_EQ(V_I4(&result), 0);
    }
    EXPECT_EQ(Invoke(12, none, &result), S_OK);
    EXPECT_EQ(V_VT(&result), VT_R8);
    EXPECT_EQ(V_R8(&result), 0.0);

    EXPECT_EQ(Invoke(13, none, &result), S_OK);
    ASSERT_EQ(V_VT(&result), VT_BSTR);
    ASSERT_NE(V_BSTR(&result), nullptr);  // an empty string, not a null one
    // SysStringLen also returns 0 for a null BSTR, so this check alone could not tell the two
    // apart.
    EXPECT_EQ(SysStringLen(V_BSTR(&result)), 0u);
    VariantClear(&result);

    // Without a result VARIANT the values are dropped (and the string freed).
    for (DISPID member : {11, 12, 13}) EXPECT_EQ(Invoke(member, none, nullptr), S_OK);
}

TEST_F(ShellDispatch, GettersReportTheOpenedInput) {
    const std::string input =
        Fixture("shell-dispatch.mpg", VideoSource(1.0, "64x48") +
                                          " -c:v mpeg1video -f mpeg");
    ASSERT_FALSE(input.empty());
    // The path arrives through a VT_BYREF|VT_VARIANT, as scripts pass it.
    VARIANT path = String(input);
    VARIANT by_ref = Empty();
    V_VT(&by_ref) = VT_BYREF | VT_VARIANT;
    V_VARIANTREF(&by_ref) = &path;
    std::vector<VARIANT> args = {by_ref};
    ASSERT_EQ(Invoke(1, args, nullptr), S_OK);
    // The argument only refers to this VARIANT, so the string is freed here and not through the
    // vector.
    VariantClear(&path);

    std::vector<VARIANT> none;
    VARIANT result = Empty();
    ASSERT_EQ(Invoke(13, none, &result), S_OK);
    EXPECT_EQ(Narrow(V_BSTR(&result)), "mpeg");
    VariantClear(&result);

    double duration = 0;
    ASSERT_EQ(cutter_->get_Duration(&duration), S_OK);
    ASSERT_EQ(Invoke(12, none, &result, nullptr, DISPATCH_PROPERTYGET), S_OK);
    // Exact equality is intended: both calls report the same stored double, with no conversion
    // between them.
    EXPECT_EQ(V_R8(&result), duration);
    EXPECT_GT(duration, 0.5);
}

TEST_F(ShellDispatch, TypeInformationComesFromTheModuleWithoutRegistration) {
    UINT count = 7;
    EXPECT_EQ(cutter_->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(cutter_->GetTypeInfoCount(nullptr), E_POINTER);

    // A non-null start value that is never dereferenced; the successful call below replaces it.
    ITypeInfo* info = reinterpret_cast<ITypeInfo*>(1);
    EXPECT_EQ(cutter_->GetTypeInfo(1, 0, &info), DISP_E_BADINDEX);
    EXPECT_EQ(cutter_->GetTypeInfo(0, 0, nullptr), E_POINTER);

    ASSERT_EQ(cutter_->GetTypeInfo(0, 0x409, &info), S_OK);
    ASSERT_NE(info, nullptr);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_TRUE(IsEqualGUID(attr->guid, IID_IKerfmark));
    // The attributes belong to the type information, so they are given back before it is released.
    info->ReleaseTypeAttr(attr);

    info->Release();
}

}  // namespace
}  // namespace kerf::test
