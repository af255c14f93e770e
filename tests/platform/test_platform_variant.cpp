// VARIANT copies and conversions of the platform layer, as a script host
// and the automation interface's argument coercion use them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "kerf_platform.h"

namespace {

// Zeroes the whole VARIANT before setting the tag, so a value built with Make alone has a null
// payload. The interface tests rely on this for their VT_UNKNOWN that points to nothing.
VARIANT Make(VARTYPE vt) {
    VARIANT v{};
    v.vt = vt;
    return v;
}
VARIANT Empty() { return Make(VT_EMPTY); }
VARIANT Null() { return Make(VT_NULL); }
VARIANT I1(int x) { VARIANT v = Make(VT_I1); v.cVal = CHAR(x); return v; }
VARIANT UI1(int x) { VARIANT v = Make(VT_UI1); v.bVal = BYTE(x); return v; }
VARIANT I2(int x) { VARIANT v = Make(VT_I2); v.iVal = SHORT(x); return v; }
VARIANT UI2(int x) { VARIANT v = Make(VT_UI2); v.uiVal = USHORT(x); return v; }
VARIANT I4(LONG x) { VARIANT v = Make(VT_I4); v.lVal = x; return v; }
VARIANT UI4(ULONG x) { VARIANT v = Make(VT_UI4); v.ulVal = x; return v; }
VARIANT Int(INT x) { VARIANT v = Make(VT_INT); v.intVal = x; return v; }
VARIANT I8(LONGLONG x) { VARIANT v = Make(VT_I8); v.llVal = x; return v; }
VARIANT UI8(ULONGLONG x) { VARIANT v = Make(VT_UI8); v.ullVal = x; return v; }
VARIANT R4(float x) { VARIANT v = Make(VT_R4); v.fltVal = x; return v; }
VARIANT R8(double x) { VARIANT v = Make(VT_R8); v.dblVal = x; return v; }
VARIANT Cy(LONGLONG units) { VARIANT v = Make(VT_CY); v.cyVal.int64 = units; return v; }
VARIANT Date(double x) { VARIANT v = Make(VT_DATE); v.date = x; return v; }
// VARIANT_TRUE is -1, not 1, which is why the tables expect "BOOL:-1" and see TRUE become -1 as a
// number.
VARIANT Bool(bool x) { VARIANT v = Make(VT_BOOL); v.boolVal = x ? VARIANT_TRUE : VARIANT_FALSE; return v; }
VARIANT Error(SCODE x) { VARIANT v = Make(VT_ERROR); v.scode = x; return v; }
// The value is magnitude divided by ten to the power of scale, negated on request: Dec(true, 15,
// 1) is -1.5. Only the low 64 bits of the magnitude can be set; Hi32 stays zero.
VARIANT Dec(bool negative, ULONGLONG magnitude, BYTE scale) {
    VARIANT v{};
    v.decVal.Lo64 = magnitude;
    v.decVal.scale = scale;
    v.decVal.sign = negative ? 0x80 : 0;
    // The tag goes in last because decVal overlays the whole VARIANT, and its reserved first word
    // shares storage with vt.
    v.vt = VT_DECIMAL;
    return v;
}
// The VARIANT owns the new string, so each caller must pass it to VariantClear, convert it away in
// place, or hand it to CheckRows, which clears it.
VARIANT Str(const WCHAR* s) { VARIANT v = Make(VT_BSTR); v.bstrVal = SysAllocString(s); return v; }

// Text outside ASCII turns into question marks, so two different non-ASCII characters compare
// equal here. The expected texts in the tables are plain ASCII.
std::string Narrow(const kerf::WideString& text) {
    std::string out;
    for (WCHAR c : text) out += c < 0x80 ? char(c) : '?';
    return out;
}

// "TYPE:value", the way the tables below write results.
std::string Describe(const VARIANT& v) {
    char text[64];
    switch (v.vt) {
        case VT_EMPTY: return "EMPTY";
        case VT_NULL: return "NULL";
        case VT_I1: return "I1:" + std::to_string(int(v.cVal));
        case VT_UI1: return "UI1:" + std::to_string(int(v.bVal));
        case VT_I2: return "I2:" + std::to_string(v.iVal);
        case VT_UI2: return "UI2:" + std::to_string(v.uiVal);
        case VT_I4: return "I4:" + std::to_string(v.lVal);
        case VT_UI4: return "UI4:" + std::to_string(v.ulVal);
        case VT_INT: return "INT:" + std::to_string(v.intVal);
        case VT_UINT: return "UINT:" + std::to_string(v.uintVal);
        case VT_I8: return "I8:" + std::to_string(v.llVal);
        case VT_UI8: return "UI8:" + std::to_string(v.ullVal);
        // Nine significant digits for a float, and seventeen for a double, are enough to tell any
        // two finite values apart, so comparing these texts compares the numbers themselves and
        // not a rounded view of them.
        case VT_R4: std::snprintf(text, sizeof text, "R4:%.9g", double(v.fltVal)); return text;
        case VT_R8: std::snprintf(text, sizeof text, "R8:%.17g", v.dblVal); return text;
        case VT_DATE: std::snprintf(text, sizeof text, "DATE:%.17g", v.date); return text;
        case VT_CY: return "CY:" + std::to_string(v.cyVal.int64);
        case VT_BOOL: return "BOOL:" + std::to_string(v.boolVal);
        case VT_ERROR: return "ERROR:" + std::to_string(v.scode);
        case VT_DECIMAL:
            // A magnitude above 64 bits is not printed in digits, so a row can't check the exact
            // value of such a decimal.
            if (v.decVal.Hi32) return "DEC:big";
            // Magnitude and scale are printed as stored, without reducing them: 15/1 and 15000/4
            // both mean 1.5 but give different texts, so a row also pins down which representation
            // was chosen.
            return std::string("DEC:") + (v.decVal.sign ? "-" : "") + std::to_string(v.decVal.Lo64) + "/" +
                   std::to_string(v.decVal.scale);
        // The length comes from the BSTR's own prefix, so embedded zero characters don't cut the
        // text short. A null BSTR prints as "<null>", which keeps it distinct from an empty one.
        case VT_BSTR: return "BSTR:" + (v.bstrVal ? Narrow(kerf::WideString(v.bstrVal, SysStringLen(v.bstrVal))) : "<null>");
        default: return "vt " + std::to_string(v.vt);
    }
}

// One conversion to try. A source that holds a string is owned by the row until CheckRows releases
// it; for a failing row the result text is not looked at, and the tables leave it empty.
struct Row {
    VARIANT source;
    VARTYPE target;
    HRESULT expected;
    const char* result;  // Describe() of the destination when it succeeds
    // Set where Wine's oleaut32 answers otherwise: why ours answers as it
    // does. Such rows are checked against our layer only.
    const char* wine_differs = nullptr;
};

// The reasons of the rows Wine answers otherwise.
constexpr const char* kSameSizeWraps =
    "Wine's VariantChangeType wraps between the signed and unsigned type of one size, though "
    "its own VarUI4FromI4, VarI4FromUI4, VarI1FromUI1 and VarI8FromUI8 refuse the same values "
    "with DISP_E_OVERFLOW; ours refuses them as those functions do";
constexpr const char* kNanIsNoNumber =
    "Wine turns NaN into a number (VarI4FromR8 gives 1, VariantChangeType 0x7FFFFFFF) but "
    "refuses it as a decimal with DISP_E_BADVARTYPE; ours refuses it as out of range everywhere";
constexpr const char* kNullAndEmpty =
    "Wine refuses VT_NULL to VT_EMPTY and turns a number into VT_NULL; ours changes anything "
    "to VT_EMPTY and only EMPTY and NULL to VT_NULL";
constexpr const char* kDateOutOfRange =
    "Wine's VarBstrFromDate answers E_INVALIDARG for a date past year 9999; ours DISP_E_OVERFLOW";
constexpr const char* kTextParsing =
    "Wine parses text in the user's locale (en-US here) with its leniencies: \"1,5\" is 15 and "
    "13/1/2000 is read day first; it trims no spaces around TRUE and reads no ISO 8601 "
    "\"T\". Ours parses the forms the component and its hosts write, strictly";
constexpr const char* kTrueAsDecimal =
    "Wine's VariantChangeType makes TRUE the decimal 1; TRUE is -1 as every other number "
    "(VarI4FromBool), and ours keeps it";

// Runs each row against a new destination and checks the exact HRESULT, then the destination's
// content. The flags apply to every row of the call, so rows that need other flags go in a
// separate call.
void CheckRows(std::initializer_list<Row> rows, USHORT flags = 0) {
    for (const Row& row : rows) {
        // This is a shallow copy that shares the row's BSTR. Clearing it below frees the row's
        // string too, so a row can be run only once.
        VARIANT source = row.source;
#ifdef _WIN32
        if (row.wine_differs) {
            // A skipped row still owns its source string, which would leak if the loop just moved
            // on.
            VariantClear(&source);
            continue;
        }
#endif
        const std::string from = Describe(source);
        // The destination starts out owning a string, so a success has to release an old value,
        // and a failure can be seen to have left that value alone.
        VARIANT dest = Str(KERF_WIDE("untouched"));
        const HRESULT hr = VariantChangeType(&dest, &source, flags, row.target);
        EXPECT_EQ(hr, row.expected) << from << " -> vt " << row.target;
        if (SUCCEEDED(hr))
            EXPECT_EQ(Describe(dest), row.result) << from << " -> vt " << row.target;
        else
            EXPECT_EQ(Describe(dest), "BSTR:untouched") << from << " -> vt " << row.target;
        VariantClear(&dest);
        VariantClear(&source);
    }
}

// Integers must fit the target or are refused, never wrapped: UI4 4294967295 to I4 is an overflow,
// not -1. Reals and currency are rounded first and range-checked afterwards, so 255.5 becomes 256
// and no longer fits UI1, while -0.4 becomes 0 and does.
TEST(VariantChangeType, NumbersAmongThemselves) {
    // Ties go to the even neighbour: currency 25000 is 2.5 and gives 2, 35000 is 3.5 and gives 4,
    // -15000 is -1.5 and gives -2. At the top of I4, 2147483647.4 rounds down and fits, but
    // 2147483647.5 rounds to 2147483648 and overflows. Into currency, 1.23456 is 12345.6 units and
    // is stored as 12346.
    CheckRows({
        {I4(42), VT_I2, S_OK, "I2:42"},
        {I2(-2), VT_I8, S_OK, "I8:-2"},
        {I4(-129), VT_I1, DISP_E_OVERFLOW, ""},
        {I4(-1), VT_UI4, DISP_E_OVERFLOW, "", kSameSizeWraps},
        {I4(40000), VT_I2, DISP_E_OVERFLOW, ""},
        {UI4(4294967295u), VT_I4, DISP_E_OVERFLOW, "", kSameSizeWraps},
        {UI4(4294967295u), VT_I8, S_OK, "I8:4294967295"},
        {I8(-9223372036854775807LL - 1), VT_R8, S_OK, "R8:-9.2233720368547758e+18"},
        {UI8(18446744073709551615ull), VT_I8, DISP_E_OVERFLOW, "", kSameSizeWraps},
        {I1(-5), VT_INT, S_OK, "INT:-5"},
        {UI1(200), VT_I1, DISP_E_OVERFLOW, "", kSameSizeWraps},
        {UI2(65535), VT_UINT, S_OK, "UINT:65535"},
        {Int(7), VT_UI1, S_OK, "UI1:7"},
        // Reals round half to even, and must fit.
        {R8(1.5), VT_I4, S_OK, "I4:2"},
        {R8(2.5), VT_I4, S_OK, "I4:2"},
        {R8(-2.5), VT_I4, S_OK, "I4:-2"},
        {R8(-0.4), VT_UI1, S_OK, "UI1:0"},
        {R8(255.5), VT_UI1, DISP_E_OVERFLOW, ""},
        {R8(2147483647.4), VT_I4, S_OK, "I4:2147483647"},
        {R8(2147483647.5), VT_I4, DISP_E_OVERFLOW, ""},
        {R8(9.3e18), VT_I8, DISP_E_OVERFLOW, ""},
        {R8(NAN), VT_I4, DISP_E_OVERFLOW, "", kNanIsNoNumber},
        {R8(1e39), VT_R4, DISP_E_OVERFLOW, ""},
        {R8(0.25), VT_R4, S_OK, "R4:0.25"},
        {R4(0.5f), VT_R8, S_OK, "R8:0.5"},
        // Currency is in units of 1/10000.
        {R8(1.23456), VT_CY, S_OK, "CY:12346"},
        {I4(-3), VT_CY, S_OK, "CY:-30000"},
        {Cy(25000), VT_I4, S_OK, "I4:2"},
        {Cy(35000), VT_I4, S_OK, "I4:4"},
        {Cy(-15000), VT_I2, S_OK, "I2:-2"},
        {Cy(15000), VT_R8, S_OK, "R8:1.5"},
        {R8(1e16), VT_CY, DISP_E_OVERFLOW, ""},
        // Dates are days since 30 December 1899.
        {R8(36526.75), VT_DATE, S_OK, "DATE:36526.75"},
        {Date(2.5), VT_I4, S_OK, "I4:2"},
        {R8(3e6), VT_DATE, DISP_E_OVERFLOW, ""},
        {I4(-700000), VT_DATE, DISP_E_OVERFLOW, ""},
    });
}

// TRUE is exempt from the range check that refuses I4 -1 as UI4: it becomes all one bits in an
// unsigned target, 255 in UI1 and 4294967295 in UI4. In the other direction any nonzero number is
// TRUE, and 0.001 shows that it isn't rounded to an integer first.
TEST(VariantChangeType, BooleansAndEmpty) {
    // EMPTY stands for zero, FALSE, the empty string or day zero, depending on the target. NULL
    // has no such default and is refused as a number, text or boolean. An error code passes
    // through as VT_ERROR but is not readable as a number, nor can a number become one.
    CheckRows({
        {Bool(true), VT_I4, S_OK, "I4:-1"},
        {Bool(true), VT_UI1, S_OK, "UI1:255"},
        {Bool(true), VT_UI4, S_OK, "UI4:4294967295"},
        {Bool(true), VT_R8, S_OK, "R8:-1"},
        {Bool(false), VT_I2, S_OK, "I2:0"},
        {Bool(true), VT_CY, S_OK, "CY:-10000"},
        {I4(7), VT_BOOL, S_OK, "BOOL:-1"},
        {R8(0.0), VT_BOOL, S_OK, "BOOL:0"},
        {R8(0.001), VT_BOOL, S_OK, "BOOL:-1"},
        {Empty(), VT_I4, S_OK, "I4:0"},
        {Empty(), VT_R8, S_OK, "R8:0"},
        {Empty(), VT_BOOL, S_OK, "BOOL:0"},
        {Empty(), VT_BSTR, S_OK, "BSTR:"},
        {Empty(), VT_DATE, S_OK, "DATE:0"},
        {Empty(), VT_NULL, S_OK, "NULL"},
        {I4(5), VT_EMPTY, S_OK, "EMPTY"},
        {Null(), VT_EMPTY, S_OK, "EMPTY", kNullAndEmpty},
        {Null(), VT_NULL, S_OK, "NULL"},
        {Null(), VT_I4, DISP_E_TYPEMISMATCH, ""},
        {Null(), VT_BSTR, DISP_E_TYPEMISMATCH, ""},
        {Null(), VT_BOOL, DISP_E_TYPEMISMATCH, ""},
        {I4(1), VT_NULL, DISP_E_TYPEMISMATCH, "", kNullAndEmpty},
        {Error(5), VT_I4, DISP_E_TYPEMISMATCH, ""},
        {I4(5), VT_ERROR, DISP_E_TYPEMISMATCH, ""},
        {Error(5), VT_ERROR, S_OK, "ERROR:5"},
    });
}

// Doubles are written with at most 15 significant digits, so 0.1 doesn't show its binary tail and
// a third ends after fifteen threes. A float needs its own, shorter precision: widened to double,
// 0.1f would print as 0.100000001490116.
TEST(VariantChangeType, ToText) {
    // A date at midnight is written without a time, and a time on day zero without a date, so 0.0
    // becomes "12:00:00 AM". In a negative date the fraction still counts forward from midnight:
    // -1.25 is day -1, 29 December 1899, plus a quarter day, which is 6 AM.
    CheckRows({
        {I4(-42), VT_BSTR, S_OK, "BSTR:-42"},
        {UI8(18446744073709551615ull), VT_BSTR, S_OK, "BSTR:18446744073709551615"},
        {I8(-9223372036854775807LL - 1), VT_BSTR, S_OK, "BSTR:-9223372036854775808"},
        {R8(1.5), VT_BSTR, S_OK, "BSTR:1.5"},
        {R8(0.1), VT_BSTR, S_OK, "BSTR:0.1"},
        {R8(1.0 / 3.0), VT_BSTR, S_OK, "BSTR:0.333333333333333"},
        {R8(-100.0), VT_BSTR, S_OK, "BSTR:-100"},
        {R8(1e20), VT_BSTR, S_OK, "BSTR:1E+20"},
        {R8(1.5e-7), VT_BSTR, S_OK, "BSTR:1.5E-07"},
        {R4(0.1f), VT_BSTR, S_OK, "BSTR:0.1"},
        {Cy(15000), VT_BSTR, S_OK, "BSTR:1.5"},
        {Cy(-1), VT_BSTR, S_OK, "BSTR:-0.0001"},
        {Cy(20000), VT_BSTR, S_OK, "BSTR:2"},
        {Bool(true), VT_BSTR, S_OK, "BSTR:-1"},
        {Bool(false), VT_BSTR, S_OK, "BSTR:0"},
        {Date(36526.0), VT_BSTR, S_OK, "BSTR:1/1/2000"},
        {Date(36526.75), VT_BSTR, S_OK, "BSTR:1/1/2000 6:00:00 PM"},
        {Date(0.5), VT_BSTR, S_OK, "BSTR:12:00:00 PM"},
        {Date(0.0), VT_BSTR, S_OK, "BSTR:12:00:00 AM"},
        {Date(-1.25), VT_BSTR, S_OK, "BSTR:12/29/1899 6:00:00 AM"},
        {Date(2958465.0), VT_BSTR, S_OK, "BSTR:12/31/9999"},
        {Date(1e300), VT_BSTR, DISP_E_OVERFLOW, "", kDateOutOfRange},
    });
    // The same two booleans as above, which gave "-1" and "0" without flags, become words under
    // VARIANT_ALPHABOOL.
    CheckRows({{Bool(true), VT_BSTR, S_OK, "BSTR:True"}, {Bool(false), VT_BSTR, S_OK, "BSTR:False"}},
              VARIANT_ALPHABOOL);
}

// Two failures are kept apart: text that is no number is a type mismatch, while a well-formed
// number too large for the target overflows, as "-1e400" does even for I4. Too small is no error,
// so "1e-400" reads as 0. The words True and false are accepted for VT_BOOL but not for a number.
TEST(VariantChangeType, FromText) {
    // The largest UI8 must come through exactly, so such text can't be read by way of a double,
    // which would round it up to 18446744073709551616. Fractions bound for an integer still round
    // half to even, "1.5" to 2. Dates are checked against the calendar: 2/29/2001 is refused since
    // 2001 is no leap year.
    CheckRows({
        {Str(KERF_WIDE("42")), VT_I4, S_OK, "I4:42"},
        {Str(KERF_WIDE("  -17  ")), VT_I2, S_OK, "I2:-17"},
        {Str(KERF_WIDE("+3")), VT_UI1, S_OK, "UI1:3"},
        {Str(KERF_WIDE("1.5")), VT_I4, S_OK, "I4:2"},
        {Str(KERF_WIDE("1.5")), VT_R8, S_OK, "R8:1.5"},
        {Str(KERF_WIDE(".5e1")), VT_R8, S_OK, "R8:5"},
        {Str(KERF_WIDE("1e400")), VT_R8, DISP_E_OVERFLOW, ""},
        {Str(KERF_WIDE("-1e400")), VT_I4, DISP_E_OVERFLOW, ""},
        {Str(KERF_WIDE("1e-400")), VT_R8, S_OK, "R8:0"},
        {Str(KERF_WIDE("&H1F")), VT_I4, S_OK, "I4:31"},
        {Str(KERF_WIDE("&o17")), VT_I4, S_OK, "I4:15"},
        {Str(KERF_WIDE("18446744073709551615")), VT_UI8, S_OK, "UI8:18446744073709551615"},
        {Str(KERF_WIDE("18446744073709551616")), VT_UI8, DISP_E_OVERFLOW, ""},
        {Str(KERF_WIDE("70000")), VT_I2, DISP_E_OVERFLOW, ""},
        {Str(KERF_WIDE("1.2345")), VT_CY, S_OK, "CY:12345"},
        {Str(KERF_WIDE("1,5")), VT_R8, DISP_E_TYPEMISMATCH, "", kTextParsing},
        {Str(KERF_WIDE("abc")), VT_I4, DISP_E_TYPEMISMATCH, ""},
        {Str(KERF_WIDE("")), VT_I4, DISP_E_TYPEMISMATCH, ""},
        {Str(KERF_WIDE("1e")), VT_R8, DISP_E_TYPEMISMATCH, ""},
        {Str(KERF_WIDE("True")), VT_BOOL, S_OK, "BOOL:-1"},
        {Str(KERF_WIDE("false")), VT_BOOL, S_OK, "BOOL:0"},
        {Str(KERF_WIDE(" TRUE ")), VT_BOOL, S_OK, "BOOL:-1", kTextParsing},
        {Str(KERF_WIDE("0")), VT_BOOL, S_OK, "BOOL:0"},
        {Str(KERF_WIDE("-2.5")), VT_BOOL, S_OK, "BOOL:-1"},
        {Str(KERF_WIDE("yes")), VT_BOOL, DISP_E_TYPEMISMATCH, ""},
        {Str(KERF_WIDE("True")), VT_I4, DISP_E_TYPEMISMATCH, ""},
        {Str(KERF_WIDE("1/1/2000")), VT_DATE, S_OK, "DATE:36526"},
        {Str(KERF_WIDE("1/1/2000 6:00:00 PM")), VT_DATE, S_OK, "DATE:36526.75"},
        {Str(KERF_WIDE("2000-01-01T18:00:00")), VT_DATE, S_OK, "DATE:36526.75", kTextParsing},
        {Str(KERF_WIDE("2000-01-01 18:00")), VT_DATE, S_OK, "DATE:36526.75"},
        {Str(KERF_WIDE("12:00:00 PM")), VT_DATE, S_OK, "DATE:0.5"},
        {Str(KERF_WIDE("12/29/1899 6:00:00 AM")), VT_DATE, S_OK, "DATE:-1.25"},
        {Str(KERF_WIDE("2/29/2001")), VT_DATE, DISP_E_TYPEMISMATCH, ""},
        {Str(KERF_WIDE("13/1/2000")), VT_DATE, DISP_E_TYPEMISMATCH, "", kTextParsing},
        {Str(KERF_WIDE("25:00")), VT_DATE, DISP_E_TYPEMISMATCH, ""},
        {Str(KERF_WIDE("soon")), VT_DATE, DISP_E_TYPEMISMATCH, ""},
        {Str(KERF_WIDE("x")), VT_BSTR, S_OK, "BSTR:x"},
    });
}

// Each value is converted in place to text and back. The second conversion releases the string
// made by the first, so nothing is left to clear when both succeed.
TEST(VariantChangeType, TextRoundTripsThroughNumbersAndDates) {
    for (double value : {1.5, -0.1, 123456.789, 1e-300, 6.02214076e23}) {
        VARIANT v = R8(value);
        ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);
        ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_R8), S_OK);
        // The text holds about 15 significant digits, so the last bits of a double may be lost;
        // the tolerance is relative so that it suits 1e-300 as well as 6e23.
        EXPECT_NEAR(v.dblVal, value, std::fabs(value) * 1e-14) << value;
    }
    // The last date is 23:59:59 on 31 December 9999. Rounding its time up to the next midnight
    // would carry it past the last year that can be written.
    for (double date : {36526.0, 45000.5, -1.25, 0.75, 2958465.999988426}) {
        VARIANT v = Date(date);
        ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);
        // Kept for the failure messages, because the next conversion overwrites v.
        const std::string text = Describe(v);
        ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_DATE), S_OK) << text;
        // The text has whole seconds, so one second, 1/86400 of a day, is the allowed error.
        EXPECT_NEAR(v.date, date, 1.0 / 86400) << text;
    }
}

// A double becomes the shortest decimal for its rounded digits, so -0.1 is -1/1 and not its long
// binary expansion. Currency keeps its units with a scale of 4, giving 15000/4 unreduced. A
// decimal holds 96 bits, up to about 7.9e28, so 1e29 overflows; with at most 28 decimal places,
// 1e-30 becomes zero.
TEST(VariantChangeType, Decimals) {
    CheckRows({
        {I4(-42), VT_DECIMAL, S_OK, "DEC:-42/0"},
        {UI8(18446744073709551615ull), VT_DECIMAL, S_OK, "DEC:18446744073709551615/0"},
        {R8(1.5), VT_DECIMAL, S_OK, "DEC:15/1"},
        {R8(-0.1), VT_DECIMAL, S_OK, "DEC:-1/1"},
        {R8(1e29), VT_DECIMAL, DISP_E_OVERFLOW, ""},
        {R8(1e-30), VT_DECIMAL, S_OK, "DEC:0/0"},
        {R8(NAN), VT_DECIMAL, DISP_E_OVERFLOW, "", kNanIsNoNumber},
        {Cy(15000), VT_DECIMAL, S_OK, "DEC:15000/4"},
        {Bool(true), VT_DECIMAL, S_OK, "DEC:-1/0", kTrueAsDecimal},
        {Str(KERF_WIDE("123.25")), VT_DECIMAL, S_OK, "DEC:12325/2"},
        {Str(KERF_WIDE("x")), VT_DECIMAL, DISP_E_TYPEMISMATCH, ""},
        {Null(), VT_DECIMAL, DISP_E_TYPEMISMATCH, ""},
        {Dec(false, 25, 1), VT_I4, S_OK, "I4:2"},
        {Dec(true, 15, 1), VT_BSTR, S_OK, "BSTR:-1.5"},
        {Dec(false, 7, 0), VT_UI1, S_OK, "UI1:7"},
        {Dec(false, 15, 1), VT_DECIMAL, S_OK, "DEC:15/1"},
    });
}

// The type check covers both sides: first a bad source tag with a valid target, then a valid
// source with bad targets.
TEST(VariantChangeType, InvalidTypesAreBadVarType) {
    VARIANT bad = Make(VARTYPE(15));
    VARIANT dest;
    VariantInit(&dest);
    EXPECT_EQ(VariantChangeType(&dest, &bad, 0, VT_I4), DISP_E_BADVARTYPE);
    VARIANT good = I4(1);
    // Wine answers DISP_E_TYPEMISMATCH for VT_VARIANT and VT_BYREF targets,
    // which are valid type codes but no type a value can be changed to;
    // ours calls them bad, as for the other codes here.
    for (VARTYPE target : {VARTYPE(15),
#ifndef _WIN32
                           VARTYPE(VT_VARIANT), VARTYPE(VT_I4 | VT_BYREF),
#endif
                           VARTYPE(VT_VOID), VARTYPE(VT_PTR), VARTYPE(0x0FFF)})
        EXPECT_EQ(VariantChangeType(&dest, &good, 0, target), DISP_E_BADVARTYPE) << target;
    // None of the refused calls may have written to the destination.
    EXPECT_EQ(dest.vt, VT_EMPTY);
}

TEST(VariantChangeType, FollowsReferencesAndWorksInPlace) {
    LONG number = 1234;
    // A reference borrows what it points to: VariantClear on a VT_BYREF value frees nothing behind
    // it, so the local number needs no cleanup.
    VARIANT ref = Make(VT_I4 | VT_BYREF);
    ref.plVal = &number;
    VARIANT dest;
    VariantInit(&dest);
    ASSERT_EQ(VariantChangeType(&dest, &ref, 0, VT_BSTR), S_OK);
    EXPECT_EQ(Describe(dest), "BSTR:1234");
    VariantClear(&dest);

    // VT_BYREF|VT_VARIANT: the referenced VARIANT is read; in place, the
    // reference itself is replaced and the referenced one stays.
    VARIANT inner = Str(KERF_WIDE("2.5"));
    VARIANT outer = Make(VT_VARIANT | VT_BYREF);
    outer.pvarVal = &inner;
    ASSERT_EQ(VariantChangeType(&outer, &outer, 0, VT_R8), S_OK);
    EXPECT_EQ(Describe(outer), "R8:2.5");
    EXPECT_EQ(Describe(inner), "BSTR:2.5");

    // A string converted in place frees its old text (ASan would tell).
    ASSERT_EQ(VariantChangeType(&inner, &inner, 0, VT_I4), S_OK);
    EXPECT_EQ(Describe(inner), "I4:2");
    VARIANT same = Str(KERF_WIDE("kept"));
    // Same type and same variable: the text has to be duplicated or kept before the old value is
    // released, or the result would point at freed memory.
    ASSERT_EQ(VariantChangeType(&same, &same, 0, VT_BSTR), S_OK);
    EXPECT_EQ(Describe(same), "BSTR:kept");
    VariantClear(&same);

    // A failed conversion leaves the destination as it was.
    VARIANT text = Str(KERF_WIDE("nope"));
    EXPECT_EQ(VariantChangeType(&text, &text, 0, VT_I4), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(Describe(text), "BSTR:nope");
    VariantClear(&text);
}

// An object with a reference count and, optionally, a value property.
class Counted : public IDispatch {
public:
    // The count starts at 1 for the test's own hold on the object, so a count of 1 at the end of a
    // test means every other reference was given back.
    explicit Counted(bool has_value) : identity_(this), has_value_(has_value) {}
    LONG references = 1;
    // Counts every Invoke, including those that are refused, so a test can tell that the object
    // wasn't asked at all.
    int value_calls = 0;

    // IUnknown and IDispatch are answered with different pointers that share one count. The count
    // goes up only on success, and on failure the out pointer is null.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        *ppv = nullptr;
        if (riid == IID_IUnknown) *ppv = static_cast<IUnknown*>(&identity_);
        else if (riid == IID_IDispatch) *ppv = static_cast<IDispatch*>(this);
        else return E_NOINTERFACE;
        ++references;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++references); }
    // Reaching zero deletes nothing. The tests keep these objects on the stack and read the count
    // after references have been released.
    ULONG STDMETHODCALLTYPE Release() override { return ULONG(--references); }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO*, UINT*) override {
        ++value_calls;
        // Answers just a property read of the default member without arguments; a wrong flag,
        // another member or an extra argument counts as not found.
        if (!has_value_ || member != DISPID_VALUE || !(flags & DISPATCH_PROPERTYGET) || params->cArgs) return DISP_E_MEMBERNOTFOUND;
        // The value is text on purpose of the check below: a caller wanting a number has to
        // convert "41.5" once more. The string belongs to the caller.
        result->vt = VT_BSTR;
        result->bstrVal = SysAllocString(KERF_WIDE("41.5"));
        return S_OK;
    }
    IUnknown* identity() { return &identity_; }

private:
    // A separate IUnknown identity, so QueryInterface(IID_IUnknown) is seen.
    struct Identity : IUnknown {
        explicit Identity(Counted* owner) : owner(owner) {}
        // Forwarding to the owner keeps a single count for both pointers, and lets a query for
        // IDispatch on the identity lead back to the outer object.
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override { return owner->QueryInterface(riid, ppv); }
        ULONG STDMETHODCALLTYPE AddRef() override { return owner->AddRef(); }
        ULONG STDMETHODCALLTYPE Release() override { return owner->Release(); }
        Counted* owner;
    } identity_;
    bool has_value_;
};

TEST(VariantChangeType, DispatchBecomesItsUnknownAndBack) {
    Counted object(false);
    VARIANT v = Make(VT_DISPATCH);
    v.pdispVal = &object;
    // The count is now 2, one for the test and one that v will release.
    object.AddRef();  // the VARIANT's reference
    // The query for IUnknown adds a reference and dropping the old dispatch pointer removes one,
    // so the count goes from 2 to 3 and back to 2. The way back to VT_DISPATCH balances in the
    // same manner.
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_UNKNOWN), S_OK);
    EXPECT_EQ(v.vt, VT_UNKNOWN);
    EXPECT_EQ(v.punkVal, object.identity());
    EXPECT_EQ(object.references, 2);  // the dispatch reference went with the old value
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_DISPATCH), S_OK);
    EXPECT_EQ(v.pdispVal, &object);
    EXPECT_EQ(object.references, 2);
    VariantClear(&v);
    EXPECT_EQ(object.references, 1);

    VARIANT nothing = Make(VT_UNKNOWN);
    VARIANT dest;
    VariantInit(&dest);
    // A null interface pointer is a valid value and converts to a null pointer of the other kind,
    // in contrast to EMPTY below, which is refused.
    ASSERT_EQ(VariantChangeType(&dest, &nothing, 0, VT_DISPATCH), S_OK);
    EXPECT_EQ(dest.vt, VT_DISPATCH);
    EXPECT_EQ(dest.pdispVal, nullptr);
    VARIANT number = I4(1);
    EXPECT_EQ(VariantChangeType(&dest, &number, 0, VT_UNKNOWN), DISP_E_TYPEMISMATCH);
    // Nothing is no interface, and a failed conversion leaves the
    // destination as it was.
    VARIANT empty = Make(VT_EMPTY);
    for (VARTYPE vt : {VT_UNKNOWN, VT_DISPATCH}) {
        EXPECT_EQ(VariantChangeType(&number, &empty, 0, vt), DISP_E_TYPEMISMATCH);
        EXPECT_EQ(Describe(number), "I4:1");
    }
    VARIANT unknown = Make(VT_UNKNOWN);
    // Borrowed without AddRef, so this VARIANT must not be cleared. The count check at the end
    // shows that the refused conversion kept no reference.
    unknown.punkVal = object.identity();
    EXPECT_EQ(VariantChangeType(&dest, &unknown, 0, VT_I4), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(object.references, 1);
}

TEST(VariantChangeType, DispatchToScalarUsesTheValueProperty) {
    Counted with_value(true), without_value(false);
    // v borrows the objects without adding a reference and is therefore never cleared; the final
    // count confirms that conversions leave the object as they found it.
    VARIANT v = Make(VT_DISPATCH), dest;
    VariantInit(&dest);
    v.pdispVal = &with_value;
    // Works in two steps: the default property is read, giving the text "41.5", and that text is
    // then changed to the requested R8.
    ASSERT_EQ(VariantChangeType(&dest, &v, 0, VT_R8), S_OK);
    EXPECT_EQ(Describe(dest), "R8:41.5");
    EXPECT_EQ(VariantChangeType(&dest, &v, VARIANT_NOVALUEPROP, VT_R8), DISP_E_TYPEMISMATCH);
    // Still 1 after the call with VARIANT_NOVALUEPROP, so the flag stops the object from being
    // asked at all.
    EXPECT_EQ(with_value.value_calls, 1);
    v.pdispVal = &without_value;
    // The object answers DISP_E_MEMBERNOTFOUND, but the caller of the conversion sees a plain type
    // mismatch.
    EXPECT_EQ(VariantChangeType(&dest, &v, 0, VT_BSTR), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(with_value.references, 1);
}

TEST(VariantCopy, DuplicatesStringsArraysAndReferences) {
    VARIANT source = Str(KERF_WIDE("text"));
    VARIANT copy;
    VariantInit(&copy);
    ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
    // A different pointer proves a real duplicate, which matters because source and copy are
    // cleared separately.
    EXPECT_NE(copy.bstrVal, source.bstrVal);
    EXPECT_EQ(Describe(copy), "BSTR:text");
    ASSERT_EQ(VariantCopy(&copy, &copy), S_OK);  // copying onto itself changes nothing
    EXPECT_EQ(Describe(copy), "BSTR:text");
    VariantClear(&source);

    VARIANT array = Make(VT_ARRAY | VT_BSTR);
    // A vector of two strings with lower bound 0. Element 0 stays null, so the copy also has to
    // cope with a null BSTR among the elements.
    array.parray = SafeArrayCreateVector(VT_BSTR, 0, 2);
    static_cast<BSTR*>(array.parray->pvData)[1] = SysAllocString(KERF_WIDE("second"));
    ASSERT_EQ(VariantCopy(&copy, &array), S_OK);  // the old string is freed
    ASSERT_EQ(copy.vt, VT_ARRAY | VT_BSTR);
    BSTR copied = static_cast<BSTR*>(copy.parray->pvData)[1];
    // The elements are duplicated too, not just the array holding them; with shared strings,
    // clearing both arrays would free each one twice.
    EXPECT_NE(copied, static_cast<BSTR*>(array.parray->pvData)[1]);
    EXPECT_EQ(kerf::WideString(copied), KERF_WIDE("second"));
    EXPECT_EQ(copy.parray->rgsabound[0].cElements, 2u);
    VariantClear(&array);
    VariantClear(&copy);

    VARIANT bad = Make(VT_BSTR | VT_VECTOR);
    EXPECT_EQ(VariantCopy(&copy, &bad), DISP_E_BADVARTYPE);
}

TEST(VariantCopyInd, FollowsTheReference) {
    BSTR text = SysAllocString(KERF_WIDE("referenced"));
    VARIANT ref = Make(VT_BSTR | VT_BYREF);
    ref.pbstrVal = &text;
    VARIANT copy;
    VariantInit(&copy);
    ASSERT_EQ(VariantCopyInd(&copy, &ref), S_OK);
    EXPECT_EQ(Describe(copy), "BSTR:referenced");
    EXPECT_NE(copy.bstrVal, text);
    VariantClear(&copy);
    // The reference is replaced by a string of its own, so two allocations exist from here on: the
    // one ref now owns and the original in text. Each is freed once below.
    ASSERT_EQ(VariantCopyInd(&ref, &ref), S_OK);  // in place
    EXPECT_EQ(Describe(ref), "BSTR:referenced");
    VariantClear(&ref);
    SysFreeString(text);

    // Only one level of VT_VARIANT reference is followed. outer leads to inner, which is itself
    // such a reference, and is refused; inner leads straight to the I4 and yields 3.
    VARIANT inner = Make(VT_VARIANT | VT_BYREF), outer = Make(VT_VARIANT | VT_BYREF);
    VARIANT value = I4(3);
    inner.pvarVal = &value;
    outer.pvarVal = &inner;
    EXPECT_EQ(VariantCopyInd(&copy, &outer), E_INVALIDARG);
    ASSERT_EQ(VariantCopyInd(&copy, &inner), S_OK);
    EXPECT_EQ(Describe(copy), "I4:3");
}

}  // namespace
