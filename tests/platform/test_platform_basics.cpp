// BSTR layout, code-page conversion, threads and error information of the
// platform layer.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "kerf_platform.h"

namespace {

// A BSTR points at its first character, with the byte count in the four bytes before it. Three
// 2-byte characters give a prefix of 6, and the terminator is not counted.
TEST(Bstr, HasByteLengthPrefixAndTerminator) {
    BSTR s = SysAllocString(KERF_WIDE("abc"));
    ASSERT_NE(s, nullptr);
    DWORD prefix;
    // Copying the bytes out avoids reading a DWORD through a character pointer.
    std::memcpy(&prefix, reinterpret_cast<char*>(s) - 4, 4);
    EXPECT_EQ(prefix, 6u);
    EXPECT_EQ(SysStringLen(s), 3u);
    EXPECT_EQ(SysStringByteLen(s), 6u);
    EXPECT_EQ(s[3], KERF_WIDE('\0'));
    SysFreeString(s);
    // A null BSTR counts as an empty string: its length is 0 and freeing it does nothing.
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
}

// The length is passed in, not found by looking for a terminator, so the zero in the middle is
// copied like any other character and the b after it survives.
TEST(Bstr, AllocLenKeepsEmbeddedNulAndAcceptsNullSource) {
    const OLECHAR text[] = {KERF_WIDE('a'), 0, KERF_WIDE('b')};
    BSTR s = SysAllocStringLen(text, 3);
    EXPECT_EQ(SysStringLen(s), 3u);
    EXPECT_EQ(s[2], KERF_WIDE('b'));
    SysFreeString(s);
    // Zero characters from a null source still give a real, allocated string, which has to be
    // freed.
    BSTR empty = SysAllocStringLen(nullptr, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty), 0u);
    SysFreeString(empty);
}

// Ours only: our layer's thread code page follows the thread's C locale,
// which is UTF-8 in the C locale; Windows' ANSI code page never is by
// default.
#ifndef _WIN32
struct Conversion {
    const WCHAR* wide;
    const char* narrow;  // expected in the C locale (UTF-8)
    // Whether some character had no counterpart and the default character took its place.
    bool used_default;
};

TEST(CodePage, CLocaleConvertsAsUtf8) {
    const Conversion cases[] = {
        {KERF_WIDE("plain.mpg"), "plain.mpg", false},
        {KERF_WIDE("caf\u00e9 \u65e5\u672c.ts"), "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.ts", false},
        {KERF_WIDE("\U0001F3AC"), "\xf0\x9f\x8e\xac", false},
        {KERF_WIDE("a\xD800z"), "a?z", true},  // a lone surrogate cannot be represented
    };
    for (const auto& c : cases) {
        char out[64] = {};
        BOOL used = FALSE;
        // A source length of -1 means up to and including the terminator, so the result counts it
        // too: plain.mpg is 9 bytes and returns 10.
        const int n = WideCharToMultiByte(CP_THREAD_ACP, 0, reinterpret_cast<LPCWCH>(c.wide), -1,
                                          out, sizeof out, nullptr, &used);
        EXPECT_EQ(n, int(std::strlen(c.narrow)) + 1) << c.narrow;
        EXPECT_STREQ(out, c.narrow);
        EXPECT_EQ(bool(used), c.used_default) << c.narrow;
    }
    WCHAR back[64] = {};
    const int n = MultiByteToWideChar(CP_THREAD_ACP, 0, "caf\xc3\xa9", -1, back, 64);
    // The five UTF-8 bytes of the word become four wide characters, and the terminator makes five.
    EXPECT_EQ(n, 5);
    EXPECT_EQ(back[3], KERF_WIDE('\u00e9'));
}

#endif  // !_WIN32

// With its terminator the text needs 5 bytes and the buffer has 2, so the call returns 0 and
// leaves the reason in the thread's last error.
TEST(CodePage, TooSmallBufferFails) {
    char out[2];
    EXPECT_EQ(WideCharToMultiByte(CP_THREAD_ACP, 0, KERF_WIDE("abcd"), -1, out, 2, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    // A buffer size of 0 only asks for the size needed. The source length is given as 4, so no
    // terminator is counted.
    EXPECT_EQ(WideCharToMultiByte(CP_THREAD_ACP, 0, KERF_WIDE("abcd"), 4, nullptr, 0, nullptr, nullptr), 4);
}

// Ours only: the locale stands in for the thread's code page.
#ifndef _WIN32
TEST(CodePage, LegacyLocaleUsesDefaultCharacter) {
    locale_t latin1 = newlocale(LC_ALL_MASK, "en_US.ISO-8859-1", nullptr);
    if (!latin1) GTEST_SKIP() << "no ISO-8859-1 locale installed";
    // Only the calling thread changes its locale. The previous one is put back before the new one
    // is freed, because a locale in use must not be freed.
    locale_t previous = uselocale(latin1);
    char out[16] = {};
    BOOL used = FALSE;
    WideCharToMultiByte(CP_THREAD_ACP, 0, KERF_WIDE("\u00e9\u65e5"), -1, out, sizeof out, nullptr, &used);
    uselocale(previous);
    freelocale(latin1);
    // The first character has the single byte E9 in this locale; the second has none and becomes a
    // question mark, which also sets the flag.
    EXPECT_STREQ(out, "\xe9?");
    EXPECT_TRUE(used);
}

#endif  // !_WIN32

TEST(Strings, CompareIgnoringCase) {
    EXPECT_EQ(lstrcmpiW(KERF_WIDE("Open"), KERF_WIDE("oPEN")), 0);
    // Case is ignored beyond ASCII too, here for accented letters.
    EXPECT_EQ(lstrcmpiW(KERF_WIDE("\u00c9t\u00e9"), KERF_WIDE("\u00e9T\u00c9")), 0);
    EXPECT_LT(lstrcmpiW(KERF_WIDE("Close"), KERF_WIDE("Closer")), 0);
    EXPECT_GT(lstrcmpiW(KERF_WIDE("b"), KERF_WIDE("A")), 0);
}

// Four threads run this on one counter, so the increment has to be atomic or counts could be lost.
// The return value becomes the thread's exit code.
DWORD WINAPI AddOne(LPVOID arg) {
    InterlockedIncrement(static_cast<LONG volatile*>(arg));
    return 7;
}

TEST(Threads, CreateWaitAndClose) {
    LONG volatile counter = 0;
    HANDLE threads[4];
    for (auto& t : threads) {
        t = CreateThread(nullptr, 0, AddOne, const_cast<LONG*>(&counter), 0, nullptr);
        ASSERT_NE(t, nullptr);
    }
    for (auto t : threads) {
        EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);  // a second wait returns at once
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeThread(t, &code));
        EXPECT_EQ(code, 7u);
        // Closed last, since the waits and the exit code both need the handle.
        EXPECT_TRUE(CloseHandle(t));
    }
    // Each thread has been waited for by now, so a plain read sees the final count.
    EXPECT_EQ(counter, 4);
}

// A thread waits for a value that another sets under the same lock.
struct Handover {
    CRITICAL_SECTION lock;
    CONDITION_VARIABLE changed;
    // Zero means not set yet, so only other values can be handed over.
    int value = 0;
};

// The value is tested under the lock, and again after each wake-up. That works whether it was set
// before this thread started or while it slept, and a spurious wake-up just sleeps again. Sleeping
// releases the lock, which lets the other thread set the value.
DWORD WINAPI WaitForValue(LPVOID arg) {
    Handover* handover = static_cast<Handover*>(arg);
    EnterCriticalSection(&handover->lock);
    while (handover->value == 0) SleepConditionVariableCS(&handover->changed, &handover->lock, INFINITE);
    // Copied while the lock is still held.
    const DWORD seen = DWORD(handover->value);
    LeaveCriticalSection(&handover->lock);
    return seen;
}

TEST(Threads, ConditionVariableWakesItsWaiterAndTimesOut) {
    Handover handover;
    InitializeCriticalSection(&handover.lock);
    InitializeConditionVariable(&handover.changed);
    HANDLE waiter = CreateThread(nullptr, 0, WaitForValue, &handover, 0, nullptr);
    ASSERT_NE(waiter, nullptr);
    EnterCriticalSection(&handover.lock);
    // Changed under the lock, so the change cannot fall between the waiter's test and its sleep,
    // where the wake-up would be lost.
    handover.value = 42;
    WakeAllConditionVariable(&handover.changed);
    LeaveCriticalSection(&handover.lock);
    EXPECT_EQ(WaitForSingleObject(waiter, INFINITE), WAIT_OBJECT_0);
    DWORD seen = 0;
    EXPECT_TRUE(GetExitCodeThread(waiter, &seen));
    EXPECT_EQ(seen, 42u);
    EXPECT_TRUE(CloseHandle(waiter));

    // Nobody wakes it: a bounded wait gives up, holding the lock again.
    EnterCriticalSection(&handover.lock);
    EXPECT_FALSE(SleepConditionVariableCS(&handover.changed, &handover.lock, 20));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_TIMEOUT));
    // The timed-out wait took the lock back, so it is released here before being deleted.
    LeaveCriticalSection(&handover.lock);
    DeleteCriticalSection(&handover.lock);
}

// One error object per thread: GetErrorInfo hands it over and leaves none.
DWORD WINAPI ReadOtherThreadsError(LPVOID result) {
    // Stores the result through the pointer its creator passed, which must stay valid until this
    // thread has ended. An object received here would come with a reference to release.
    IErrorInfo* info = nullptr;
    *static_cast<HRESULT*>(result) = GetErrorInfo(0, &info);
    if (info) info->Release();
    return 0;
}

// Follows one object's references: creation gives one, QueryInterface a second, SetErrorInfo a
// third. Releasing created and info leaves the thread's own, which GetErrorInfo passes to the
// caller, so the final Release returns 0.
TEST(ErrorInfo, EachThreadHasItsOwnAndGetTakesIt) {
    ICreateErrorInfo* created = nullptr;
    ASSERT_EQ(CreateErrorInfo(&created), S_OK);
    EXPECT_EQ(created->SetDescription(const_cast<LPOLESTR>(KERF_WIDE("the disk is full"))), S_OK);
    EXPECT_EQ(created->SetGUID(IID_IDispatch), S_OK);
    IErrorInfo* info = nullptr;
    ASSERT_EQ(created->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
    created->Release();
    EXPECT_EQ(SetErrorInfo(0, info), S_OK);
    info->Release();  // the thread holds its own reference

    // Starts as a failure code, so S_FALSE can only have come from the other thread.
    HRESULT other = E_FAIL;
    HANDLE thread = CreateThread(nullptr, 0, ReadOtherThreadsError, &other, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    EXPECT_EQ(other, S_FALSE) << "another thread has none";

    IErrorInfo* taken = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &taken), S_OK);
    BSTR description = nullptr, source = nullptr;
    EXPECT_EQ(taken->GetDescription(&description), S_OK);
    EXPECT_EQ(kerf::WideString(description, SysStringLen(description)), KERF_WIDE("the disk is full"));
    EXPECT_EQ(taken->GetSource(&source), S_OK);
    EXPECT_EQ(source, nullptr) << "a text not set reads as null";
    GUID guid = GUID_NULL;
    EXPECT_EQ(taken->GetGUID(&guid), S_OK);
    EXPECT_TRUE(IsEqualGUID(guid, IID_IDispatch));
    SysFreeString(description);
    EXPECT_EQ(taken->Release(), 0u) << "the reference passed to the caller";
    // The earlier call took the object away, so a second one finds nothing and sets the pointer to
    // null.
    EXPECT_EQ(GetErrorInfo(0, &taken), S_FALSE);
    EXPECT_EQ(taken, nullptr);

    // A fresh object is set first, so that clearing with null has something to remove.
    ASSERT_EQ(CreateErrorInfo(&created), S_OK);
    ASSERT_EQ(created->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
    created->Release();
    SetErrorInfo(0, info);
    info->Release();
    EXPECT_EQ(SetErrorInfo(0, nullptr), S_OK);
    EXPECT_EQ(GetErrorInfo(0, &taken), S_FALSE) << "null clears it";
}

// The variant owns what is put in it: VariantClear destroys the array and resets the type to
// empty, so the array must not be destroyed again. Each DECIMAL element takes 16 bytes.
TEST(Variant, SafeArrayOfRecordsIsDestroyedByVariantClear) {
    VARIANT v;
    VariantInit(&v);
    SAFEARRAY* array = SafeArrayCreateVector(VT_DECIMAL, 0, 3);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->cbElements, 16u);
    EXPECT_EQ(array->rgsabound[0].cElements, 3u);
    V_VT(&v) = VT_ARRAY | VT_DECIMAL;
    V_ARRAY(&v) = array;
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(V_VT(&v), VT_EMPTY);
    VARIANT s;
    VariantInit(&s);
    V_VT(&s) = VT_BSTR;
    V_BSTR(&s) = SysAllocString(KERF_WIDE("x"));
    // Frees the string as well, so no SysFreeString follows.
    EXPECT_EQ(VariantClear(&s), S_OK);
}

}  // namespace
