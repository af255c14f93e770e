// VARIANT copies and conversions. Every conversion reads the source into
// a Scalar (an integer, a real, a currency amount, a date, a boolean, text
// or empty) and builds the target from it, so each pair of types follows
// the same rules: integers round half to even, values out of the target's
// range give DISP_E_OVERFLOW, and text is read and written locale-neutral.
#include <algorithm>
#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "kerf_platform.h"

namespace {

using Int = __int128;

// ---- Type validity ----

bool IsScalarType(VARTYPE vt) {
    // "Scalar" takes in VT_EMPTY, VT_NULL, VT_ERROR and the interface types; VT_VARIANT lies
    // within the first range and has to be cut out.
    return (vt <= VT_DECIMAL && vt != VT_VARIANT && vt != 15) || (vt >= VT_I1 && vt <= VT_UINT);
}

bool IsIntegerType(VARTYPE vt) {
    switch (vt) {
        case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_INT:
        case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8: case VT_UINT: return true;
        default: return false;
    }
}

// A type a VARIANT may hold: a scalar, an array of one, or a reference to
// either (or to a VARIANT).
bool IsValidVariantType(VARTYPE vt) {
    if (vt & (VT_VECTOR | VT_RESERVED)) return false;
    const VARTYPE base = vt & VT_TYPEMASK;
    // Tested before VT_BYREF, so a reference to an array follows the array rule. Arrays may hold
    // VARIANTs but not VT_EMPTY or VT_NULL elements.
    if (vt & VT_ARRAY) return (IsScalarType(base) && base != VT_EMPTY && base != VT_NULL) || base == VT_VARIANT;
    if (vt & VT_BYREF) return IsScalarType(base) || base == VT_VARIANT;
    return IsScalarType(base);
}

// ---- Reading through VT_BYREF ----

// A shallow copy of the value a reference points at (nothing is owned).
HRESULT Dereference(const VARIANT& source, VARIANT& value, int depth = 0) {
    // The caller must not clear value: its string, array or interface still belongs to the source.
    if (!(source.vt & VT_BYREF)) {
        value = source;
        return S_OK;
    }
    if (!source.byref) return E_INVALIDARG;
    const VARTYPE base = source.vt & ~VT_BYREF;
    if (base == VT_VARIANT) {
        const VARIANT& inner = *source.pvarVal;
        // One step through a VARIANT is allowed: a reference to a VARIANT that is itself a
        // reference to a VT_I4 works, a reference to a reference to a VARIANT does not. This
        // bounds the recursion, so a VARIANT that points at itself is refused.
        if (depth > 0 || inner.vt == (VT_BYREF | VT_VARIANT)) return E_INVALIDARG;
        if (!IsValidVariantType(inner.vt)) return DISP_E_BADVARTYPE;
        return Dereference(inner, value, depth + 1);
    }
    value = VARIANT{};
    if (base & VT_ARRAY) {
        value.parray = *source.pparray;
    } else if (base == VT_DECIMAL) {
        // decVal overlays the whole VARIANT, vt included, which is why vt is set after this, at
        // the end.
        value.decVal = *source.pdecVal;
    } else {
        // Copies by width, not by meaning: a VT_R4 travels as the 32 bits of lVal and is read back
        // through fltVal.
        switch (base) {
            case VT_I1: case VT_UI1: value.bVal = *source.pbVal; break;
            case VT_I2: case VT_UI2: case VT_BOOL: value.iVal = *source.piVal; break;
            case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR:
                value.lVal = *source.plVal;
                break;
            case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE: value.llVal = *source.pllVal; break;
            case VT_BSTR: value.bstrVal = *source.pbstrVal; break;
            case VT_UNKNOWN: case VT_DISPATCH: value.punkVal = *source.ppunkVal; break;
            default: break;  // EMPTY and NULL carry no value
        }
    }
    value.vt = base;
    return S_OK;
}

// ---- Copies ----

BSTR CopyString(BSTR text) {
    // Copies by byte length, so null characters inside the text and an odd last byte survive. A
    // null string stays null.
    if (!text) return nullptr;
    return SysAllocStringByteLen(reinterpret_cast<LPCSTR>(text), SysStringByteLen(text));
}

// A deep copy of a non-reference value (or a plain copy of a reference).
HRESULT CopyValue(const VARIANT& source, VARIANT& copy) {
    if (!IsValidVariantType(source.vt)) return DISP_E_BADVARTYPE;
    // Starts from a bitwise copy, then gives the copy its own string, array or interface
    // reference. On failure copy holds nothing that needs freeing, so callers drop it as it is.
    copy = source;
    if (source.vt & VT_BYREF) return S_OK;
    if (source.vt & VT_ARRAY) return SafeArrayCopy(source.parray, &copy.parray);
    switch (source.vt) {
        case VT_BSTR:
            copy.bstrVal = CopyString(source.bstrVal);
            return copy.bstrVal || !source.bstrVal ? S_OK : E_OUTOFMEMORY;
        case VT_UNKNOWN:
        case VT_DISPATCH:
            if (copy.punkVal) copy.punkVal->AddRef();
            return S_OK;
        default: return S_OK;
    }
}

// Replaces *dest by `value`, which the caller hands over.
void Install(VARIANT* dest, const VARIANT& value) {
    // The callers build the whole value first. A failed conversion therefore leaves *dest as it
    // was, and dest may be the very VARIANT the value was made from.
    VariantClear(dest);
    *dest = value;
}

// ---- The value in transit ----

struct Scalar {
    // kind says which of the fields below counts; the others keep their defaults.
    enum Kind { kEmpty, kInteger, kReal, kCurrency, kDate, kBool, kText } kind = kEmpty;
    // 128 bits hold both VT_I8 and VT_UI8 values and the 96-bit magnitude of a DECIMAL without
    // overflow.
    Int integer = 0;
    double real = 0;          // kReal, kDate
    bool single = false;      // a kReal that came from VT_R4
    LONGLONG currency = 0;    // in units of 1/10000
    VARIANT_BOOL boolean = 0;
    std::u16string text;
};

Scalar FromDecimal(const DECIMAL& value) {
    Scalar s;
    const Int magnitude = (Int(value.Hi32) << 64) | Int(value.Lo64);
    const bool negative = value.sign & 0x80;
    // Without decimals the value stays exact; with a scale it becomes a double: magnitude 12345
    // and scale 2 give 123.45.
    if (value.scale == 0) {
        s.kind = Scalar::kInteger;
        s.integer = negative ? -magnitude : magnitude;
    } else {
        s.kind = Scalar::kReal;
        s.real = double(magnitude) / std::pow(10.0, value.scale) * (negative ? -1 : 1);
    }
    return s;
}

Scalar Read(const VARIANT& v) {
    Scalar s;
    auto integer = [&](Int value) { s.kind = Scalar::kInteger; s.integer = value; };
    switch (v.vt) {
        case VT_I1: integer(v.cVal); break;
        case VT_UI1: integer(v.bVal); break;
        case VT_I2: integer(v.iVal); break;
        case VT_UI2: integer(v.uiVal); break;
        case VT_I4: case VT_INT: integer(v.lVal); break;
        case VT_UI4: case VT_UINT: integer(v.ulVal); break;
        case VT_I8: integer(v.llVal); break;
        case VT_UI8: integer(v.ullVal); break;
        case VT_R4: s.kind = Scalar::kReal; s.real = v.fltVal; s.single = true; break;
        case VT_R8: s.kind = Scalar::kReal; s.real = v.dblVal; break;
        case VT_CY: s.kind = Scalar::kCurrency; s.currency = v.cyVal.int64; break;
        case VT_DATE: s.kind = Scalar::kDate; s.real = v.date; break;
        case VT_BOOL: s.kind = Scalar::kBool; s.boolean = v.boolVal; break;
        case VT_BSTR:
            s.kind = Scalar::kText;
            // The length is taken from the string, so null characters inside it are kept; a null
            // string reads as empty text.
            if (v.bstrVal) s.text.assign(v.bstrVal, SysStringLen(v.bstrVal));
            break;
        case VT_DECIMAL: s = FromDecimal(v.decVal); break;
        // VT_EMPTY ends here as kEmpty. Convert has turned away VT_NULL, VT_ERROR and the
        // interface types before it calls Read.
        default: break;
    }
    return s;
}

// ---- Numbers ----

constexpr double kMinDate = -657434.0;  // 1 January 100
// Exclusive, so times during 31 December 9999, such as 2958465.75, still pass.
constexpr double kMaxDate = 2958466.0;  // the day after 31 December 9999

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

std::u16string Trimmed(const std::u16string& text) {
    size_t first = 0, last = text.size();
    while (first < last && IsSpace(text[first])) ++first;
    while (last > first && IsSpace(text[last - 1])) --last;
    return text.substr(first, last - first);
}

std::optional<Int> ParseRadix(const std::u16string& digits, int radix) {
    // Twenty-two hexadecimal digits take 88 bits, so the sum below cannot overflow an Int.
    if (digits.empty() || digits.size() > 22) return std::nullopt;
    Int value = 0;
    for (char16_t c : digits) {
        int digit = -1;
        if (c >= u'0' && c <= u'9') digit = c - u'0';
        else if (c >= u'a' && c <= u'f') digit = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F') digit = c - u'A' + 10;
        if (digit < 0 || digit >= radix) return std::nullopt;
        value = value * radix + digit;
    }
    return value;
}

// Decimal numbers ("-12", "1.5", ".5e3"), "&H1F" and "&O17", with
// surrounding blanks. Whole numbers stay exact.
std::optional<Scalar> ParseNumber(const std::u16string& raw) {
    const std::u16string text = Trimmed(raw);
    Scalar s;
    // The prefix takes no sign and needs a digit after it. "&H1F" gives 31 and "&O17" gives 15.
    if (text.size() > 2 && text[0] == u'&' && (text[1] == u'H' || text[1] == u'h' || text[1] == u'O' || text[1] == u'o')) {
        const auto value = ParseRadix(text.substr(2), text[1] == u'H' || text[1] == u'h' ? 16 : 8);
        if (!value) return std::nullopt;
        s.kind = Scalar::kInteger;
        s.integer = *value;
        return s;
    }
    // Collects the number in the form std::from_chars reads; that function takes no leading plus
    // sign, so the plus is dropped.
    std::string ascii;
    size_t i = 0, digits = 0;
    bool whole = true, tiny = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        if (text[i] == u'-') ascii += '-';
        ++i;
    }
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i, ++digits) ascii += char(text[i]);
    if (i < text.size() && text[i] == u'.') {
        whole = false;
        ascii += '.';
        for (++i; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i, ++digits) ascii += char(text[i]);
    }
    // Digits on both sides of the point count, so ".5" and "5." pass while "." and "-" fail.
    if (digits == 0) return std::nullopt;
    if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
        whole = false;
        ascii += 'e';
        ++i;
        if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
            // Remembered because from_chars reports values that are too small and too large with
            // the same error.
            tiny = text[i] == u'-';
            ascii += char(text[i++]);
        }
        size_t exponent_digits = 0;
        for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i, ++exponent_digits) ascii += char(text[i]);
        if (exponent_digits == 0) return std::nullopt;
    }
    // Whatever is left over makes the text no number: "12abc" and "1,000" both fail.
    if (i != text.size()) return std::nullopt;
    // Twenty digits cover the largest VT_UI8, 18446744073709551615, and stay within ParseRadix's
    // limit of 22.
    if (whole && digits <= 20) {  // exact; longer ones go by double
        s.kind = Scalar::kInteger;
        s.integer = *ParseRadix(text.substr(text[0] == u'+' || text[0] == u'-' ? 1 : 0), 10);
        if (ascii[0] == '-') s.integer = -s.integer;
        return s;
    }
    s.kind = Scalar::kReal;
    // On an error from_chars leaves s.real alone, so the lines below set it: "1e400" becomes
    // infinite and "1e-400" becomes 0.
    const auto result = std::from_chars(ascii.data(), ascii.data() + ascii.size(), s.real);
    // Out of range: too small is 0, too large is infinite (an overflow for every target).
    if (result.ec == std::errc::result_out_of_range) s.real = tiny ? 0.0 : ascii[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    else if (result.ec != std::errc()) return std::nullopt;
    return s;
}

// Rounds half to even, as the platform's numeric conversions do.
std::optional<Int> RoundReal(double value, Int low, Int high) {
    // A NaN fits no integer; the callers report the empty result as DISP_E_OVERFLOW.
    if (std::isnan(value)) return std::nullopt;
    // In the default rounding mode 2.5 gives 2 and 3.5 gives 4.
    const double rounded = std::nearbyint(value);
    // Compares against high + 1 because INT64_MAX has no exact double, while the power of two
    // above it has. The test comes before the cast, which is undefined for values out of range.
    if (rounded < double(low) || rounded >= double(high + 1)) return std::nullopt;
    return Int(rounded);
}

Int RoundCurrency(LONGLONG currency) {
    // Both parts are cut toward zero, so rest carries the sign of the amount. 25000 (2.5) gives 2,
    // 35000 (3.5) gives 4 and -35000 gives -4: at exactly half, an odd whole moves away from zero.
    Int whole = currency / 10000, rest = currency % 10000;
    const Int half = rest < 0 ? -rest : rest;
    if (half > 5000 || (half == 5000 && (whole & 1))) whole += currency < 0 ? -1 : 1;
    return whole;
}

struct IntegerRange {
    Int low, high;
    int bits;
    bool is_signed;
};

IntegerRange RangeOf(VARTYPE vt) {
    switch (vt) {
        case VT_I1: return {-128, 127, 8, true};
        case VT_UI1: return {0, 255, 8, false};
        case VT_I2: return {-32768, 32767, 16, true};
        case VT_UI2: return {0, 65535, 16, false};
        case VT_I4: case VT_INT: return {INT32_MIN, INT32_MAX, 32, true};
        case VT_UI4: case VT_UINT: return {0, UINT32_MAX, 32, false};
        case VT_I8: return {INT64_MIN, INT64_MAX, 64, true};
        default: return {0, UINT64_MAX, 64, false};
    }
}

// The value as an integer of the target's range.
HRESULT ToInteger(const Scalar& s, VARTYPE vt, Int& out) {
    const IntegerRange range = RangeOf(vt);
    std::optional<Int> value;
    switch (s.kind) {
        case Scalar::kEmpty: value = 0; break;
        case Scalar::kInteger: value = s.integer; break;
        case Scalar::kReal: case Scalar::kDate: value = RoundReal(s.real, range.low, range.high); break;
        case Scalar::kCurrency: value = RoundCurrency(s.currency); break;
        // True is -1. A VT_I4 target gets -1, and a VT_UI1 target gets -1 masked with 0xFF, which
        // is 255.
        case Scalar::kBool:
            // True is all bits set in the target's width.
            out = range.is_signed ? Int(s.boolean) : Int(s.boolean) & ((Int(1) << range.bits) - 1);
            return S_OK;
        case Scalar::kText: {
            const auto number = ParseNumber(s.text);
            if (!number) return DISP_E_TYPEMISMATCH;
            return ToInteger(*number, vt, out);
        }
    }
    // An empty value comes from RoundReal; the bounds test matters for integers and currency,
    // which have not been checked yet.
    if (!value || *value < range.low || *value > range.high) return DISP_E_OVERFLOW;
    out = *value;
    return S_OK;
}

HRESULT ToReal(const Scalar& s, double& out) {
    switch (s.kind) {
        case Scalar::kEmpty: out = 0; return S_OK;
        case Scalar::kInteger: out = double(s.integer); return S_OK;
        case Scalar::kReal: case Scalar::kDate: out = s.real; return S_OK;
        case Scalar::kCurrency: out = double(s.currency) / 10000.0; return S_OK;
        case Scalar::kBool: out = s.boolean; return S_OK;
        case Scalar::kText: {
            const auto number = ParseNumber(s.text);
            if (!number) return DISP_E_TYPEMISMATCH;
            const HRESULT hr = ToReal(*number, out);
            // Text such as "1e400" was read as infinite and is refused here. An infinity that came
            // from a real VARIANT passes through ToReal as it is.
            return SUCCEEDED(hr) && std::isinf(out) ? DISP_E_OVERFLOW : hr;
        }
    }
    return DISP_E_TYPEMISMATCH;
}

HRESULT ToCurrency(const Scalar& s, LONGLONG& out) {
    std::optional<Int> value;
    if (s.kind == Scalar::kCurrency) {
        out = s.currency;
        return S_OK;
    }
    if (s.kind == Scalar::kInteger) {
        // No overflow here: an Int has 127 value bits, and the largest magnitude, 96 bits, grows
        // by fewer than 14.
        value = s.integer * 10000;
    } else if (s.kind == Scalar::kText) {
        const auto number = ParseNumber(s.text);
        if (!number) return DISP_E_TYPEMISMATCH;
        return ToCurrency(*number, out);
    } else {
        double real = 0;
        // Cannot fail for the kinds that get here: empty, real, date and boolean.
        ToReal(s, real);
        // Scaled first, then rounded, which keeps four decimals: 1.23456 becomes 12345.6 and is
        // stored as 12346.
        value = RoundReal(real * 10000.0, INT64_MIN, INT64_MAX);
    }
    if (!value || *value < INT64_MIN || *value > INT64_MAX) return DISP_E_OVERFLOW;
    out = LONGLONG(*value);
    return S_OK;
}

// ---- Dates ----

// Days since 1 January 1970 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
    // The year is taken to start in March, so the leap day comes last and month lengths follow one
    // formula. January and February belong to the year before.
    year -= month <= 2;
    // Integer division cuts toward zero; the correction makes it round down for years before 0.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned year_of_era = unsigned(year - era * 400);
    // (153 * m + 2) / 5 is the number of days before month m counted from March: 0 for March, 31
    // for April, 61 for May.
    const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // An era of 400 years has 146097 days, and 719468 days lie between 1 March of year 0 and 1
    // January 1970. For that last date the sum is 4 * 146097 + 135080 = 719468, so the result is
    // 0.
    return era * 146097 + int64_t(day_of_era) - 719468;
}

void CivilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned day_of_era = unsigned(days - era * 146097);
    // The corrections take out the leap days, so that the last day of a leap year does not spill
    // over into the next year.
    const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const unsigned shifted_month = (5 * day_of_year + 2) / 153;
    day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
    // Months 10 and 11 of the March year are January and February, which fall in the next calendar
    // year; hence the 1 added below.
    month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    year = int64_t(year_of_era) + era * 400 + (month <= 2);
}

// Subtracting it turns days since 1970 into a date number: 1 January 1970 becomes 25569.
constexpr int64_t kDateEpoch = -25569;  // 30 December 1899, in days since 1970

unsigned DaysInMonth(int64_t year, unsigned month) {
    static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// "M/D/YYYY", "h:mm:ss AM" or both; the time is left out at midnight and
// the date on day 0 (30 December 1899).
std::u16string FormatDate(double date) {
    // The fraction counts forward from midnight even when the date is negative: -1.25 is day -1 at
    // 6:00, so it prints as "12/29/1899 6:00:00 AM".
    double whole = std::trunc(date);
    long long seconds = std::llround(std::fabs(date - whole) * 86400.0);
    int64_t day = int64_t(whole);
    // Rounding to whole seconds can fill up the day: 1.999999 gives 86400 seconds and becomes
    // midnight of day 2.
    if (seconds >= 86400) {
        seconds -= 86400;
        ++day;
    }
    char text[64];
    int length = 0;
    if (day != 0) {
        int64_t year;
        unsigned month, day_of_month;
        CivilFromDays(day + kDateEpoch, year, month, day_of_month);
        length = std::snprintf(text, sizeof text, "%u/%u/%lld", month, day_of_month, static_cast<long long>(year));
    }
    // Day 0 at midnight still prints a time, "12:00:00 AM", so the result is never empty.
    if (seconds != 0 || day == 0) {
        const long long hour = seconds / 3600;
        // hour runs from 0 to 23; 0 and 12 both print as 12, told apart by AM and PM.
        length += std::snprintf(text + length, sizeof text - size_t(length), "%s%lld:%02lld:%02lld %s",
                                length ? " " : "", hour % 12 == 0 ? 12 : hour % 12, seconds / 60 % 60,
                                seconds % 60, hour < 12 ? "AM" : "PM");
    }
    return std::u16string(text, text + length);
}

// Reads unsigned decimal digits at text[pos]; at most `max_digits`.
std::optional<unsigned> Digits(const std::u16string& text, size_t& pos, size_t max_digits = 4) {
    // Stops after max_digits and leaves further digits for the caller to refuse. With at most four
    // digits in use the value stays below 10000.
    const size_t start = pos;
    unsigned value = 0;
    while (pos < text.size() && text[pos] >= u'0' && text[pos] <= u'9' && pos - start < max_digits)
        value = value * 10 + unsigned(text[pos++] - u'0');
    if (pos == start) return std::nullopt;
    return value;
}

bool Expect(const std::u16string& text, size_t& pos, char16_t c) {
    if (pos < text.size() && text[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

// "M/D/YYYY" or "YYYY-MM-DD" at pos; sets the day number. On failure pos
// is where it was.
bool ParseDatePart(const std::u16string& text, size_t& pos, int64_t& day) {
    const size_t start = pos;
    // Putting pos back lets ParseDate try the same text as a time: "10:30" is read here up to the
    // colon and then given up.
    auto fail = [&] {
        pos = start;
        return false;
    };
    auto first = Digits(text, pos);
    if (!first) return fail();
    unsigned year, month, day_of_month;
    // Four digits before the dash mark the year-first form; "98-01-02" is refused.
    if (pos - start == 4 && Expect(text, pos, u'-')) {
        auto m = Digits(text, pos, 2);
        if (!m || !Expect(text, pos, u'-')) return fail();
        auto d = Digits(text, pos, 2);
        if (!d) return fail();
        year = *first, month = *m, day_of_month = *d;
    } else if (pos - start <= 2 && Expect(text, pos, u'/')) {
        month = *first;
        auto d = Digits(text, pos, 2);
        if (!d || !Expect(text, pos, u'/')) return fail();
        const size_t year_start = pos;
        auto y = Digits(text, pos);
        if (!y) return fail();
        day_of_month = *d;
        year = *y;
        // The number of digits typed decides, not the value: "29" is 2029 and "30" is 1930, while
        // "0029" stays year 29 and fails the test below.
        if (pos - year_start <= 2) year += year < 30 ? 2000 : 1900;
    } else {
        return fail();
    }
    // The month is checked before DaysInMonth uses it as an index.
    if (year < 100 || year > 9999 || month < 1 || month > 12 || day_of_month < 1 ||
        day_of_month > DaysInMonth(year, month))
        return fail();
    day = DaysFromCivil(year, month, day_of_month) - kDateEpoch;
    return true;
}

// word has to be upper case; the text may be in either case. The word must also end the text, so
// "PMX" does not match "PM".
bool MatchWordAt(const std::u16string& text, size_t pos, const char* word) {
    for (size_t i = 0; word[i]; ++i) {
        if (pos + i >= text.size()) return false;
        char16_t c = text[pos + i];
        if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
        if (c != char16_t(word[i])) return false;
    }
    return pos + std::strlen(word) == text.size();
}

// "h:mm[:ss] [AM|PM]" at pos, to the end of the text; sets seconds.
bool ParseTimePart(const std::u16string& text, size_t& pos, long& seconds) {
    auto hour = Digits(text, pos, 2);
    if (!hour || !Expect(text, pos, u':')) return false;
    auto minute = Digits(text, pos, 2);
    if (!minute) return false;
    unsigned second = 0;
    if (Expect(text, pos, u':')) {
        auto s = Digits(text, pos, 2);
        if (!s) return false;
        second = *s;
    }
    while (pos < text.size() && text[pos] == u' ') ++pos;
    if (pos < text.size()) {
        const bool pm = MatchWordAt(text, pos, "PM");
        if (!pm && !MatchWordAt(text, pos, "AM")) return false;
        // With AM or PM the hour is 1 to 12. The remainder below makes 12 AM hour 0 and 12 PM hour
        // 12.
        if (*hour < 1 || *hour > 12) return false;
        *hour = *hour % 12 + (pm ? 12 : 0);
        pos = text.size();
    }
    if (*hour > 23 || *minute > 59 || second > 59) return false;
    seconds = long(*hour * 3600 + *minute * 60 + second);
    return true;
}

std::optional<double> ParseDate(const std::u16string& raw) {
    const std::u16string text = Trimmed(raw);
    size_t pos = 0;
    int64_t day = 0;
    long seconds = 0;
    const bool has_date = ParseDatePart(text, pos, day);
    if (has_date && pos < text.size()) {
        if (text[pos] != u' ' && text[pos] != u'T') return std::nullopt;
        while (++pos < text.size() && text[pos] == u' ') {
        }
    }
    if (pos < text.size() && !ParseTimePart(text, pos, seconds)) return std::nullopt;
    if (!has_date && pos == 0) return std::nullopt;
    const double fraction = double(seconds) / 86400.0;
    // Before day 0 the fraction is subtracted, the mirror of FormatDate: 6:00 on 29 December 1899
    // is -1 - 0.25 = -1.25.
    return day >= 0 ? double(day) + fraction : double(day) - fraction;
}

HRESULT ToDate(const Scalar& s, double& out) {
    // Text is read as a date or time, not as a day number. ParseDatePart limits the years to 100
    // through 9999, so no range test follows.
    if (s.kind == Scalar::kText) {
        const auto date = ParseDate(s.text);
        if (!date) return DISP_E_TYPEMISMATCH;
        out = *date;
        return S_OK;
    }
    if (const HRESULT hr = ToReal(s, out); FAILED(hr)) return hr;
    // Both comparisons are false for a NaN, which therefore gives DISP_E_OVERFLOW.
    return out >= kMinDate && out < kMaxDate ? S_OK : DISP_E_OVERFLOW;
}

// ---- Text ----

std::u16string Widen(const char* text, size_t length) { return std::u16string(text, text + length); }

std::u16string IntegerText(Int value) {
    char text[48];
    char* end = text + sizeof text;
    char* p = end;
    const bool negative = value < 0;
    // Adding 1 before the sign change avoids negating the lowest Int, which has no positive
    // counterpart.
    unsigned __int128 magnitude = negative ? (unsigned __int128)(-(value + 1)) + 1 : (unsigned __int128)value;
    // Runs at least once, so 0 prints as "0". The digits come out last first, which is why text is
    // filled from its end.
    do {
        *--p = char('0' + int(magnitude % 10));
        magnitude /= 10;
    } while (magnitude);
    if (negative) *--p = '-';
    return Widen(p, size_t(end - p));
}

// 15 significant digits (7 for a VT_R4), exponent form as "1E+20".
std::u16string RealText(double value, bool single) {
    // std::to_chars takes no locale and drops trailing zeros in this form. Going back to float
    // matters: 0.1 from a VT_R4 prints as "0.1", whereas 15 digits of the same value would show
    // 0.100000001490116.
    char text[64];
    const auto result = single ? std::to_chars(text, text + sizeof text, float(value), std::chars_format::general, 7)
                               : std::to_chars(text, text + sizeof text, value, std::chars_format::general, 15);
    for (char* c = text; c < result.ptr; ++c)
        if (*c == 'e') *c = 'E';
    return Widen(text, size_t(result.ptr - text));
}

std::u16string CurrencyText(LONGLONG currency) {
    const bool negative = currency < 0;
    const unsigned long long magnitude = negative ? 0ull - (unsigned long long)currency : (unsigned long long)currency;
    std::u16string text = IntegerText(Int(magnitude / 10000));
    unsigned fraction = unsigned(magnitude % 10000);
    // 12500 gives whole 1 and fraction 2500, printed as ".2500" and cut to ".25", so the text is
    // "1.25". A fraction of 0 is skipped, since trimming it would leave a bare point.
    if (fraction) {
        char digits[8];
        int length = std::snprintf(digits, sizeof digits, ".%04u", fraction);
        while (digits[length - 1] == '0') --length;
        text += Widen(digits, size_t(length));
    }
    return negative ? u"-" + text : text;
}

HRESULT ToText(const Scalar& s, USHORT flags, std::u16string& out) {
    switch (s.kind) {
        case Scalar::kEmpty: out.clear(); return S_OK;
        case Scalar::kInteger: out = IntegerText(s.integer); return S_OK;
        case Scalar::kReal: out = RealText(s.real, s.single); return S_OK;
        case Scalar::kCurrency: out = CurrencyText(s.currency); return S_OK;
        case Scalar::kDate:
            if (!(s.real >= kMinDate && s.real < kMaxDate)) return DISP_E_OVERFLOW;
            out = FormatDate(s.real);
            return S_OK;
        case Scalar::kBool:
            // Without either flag True becomes "-1", the number behind VARIANT_TRUE.
            if (flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL))
                out = s.boolean ? u"True" : u"False";
            else
                out = IntegerText(s.boolean);
            return S_OK;
        case Scalar::kText: out = s.text; return S_OK;
    }
    return DISP_E_TYPEMISMATCH;
}

HRESULT ToBool(const Scalar& s, VARIANT_BOOL& out) {
    if (s.kind == Scalar::kText) {
        const std::u16string text = Trimmed(s.text);
        // The words come first, in either case; otherwise the text counts as a number, so "0" is
        // false and "2" is true.
        if (lstrcmpiW(text.c_str(), u"True") == 0) return out = VARIANT_TRUE, S_OK;
        if (lstrcmpiW(text.c_str(), u"False") == 0) return out = VARIANT_FALSE, S_OK;
        const auto number = ParseNumber(text);
        if (!number) return DISP_E_TYPEMISMATCH;
        return ToBool(*number, out);
    }
    bool set = false;
    switch (s.kind) {
        case Scalar::kInteger: set = s.integer != 0; break;
        case Scalar::kReal: case Scalar::kDate: set = s.real != 0.0; break;
        case Scalar::kCurrency: set = s.currency != 0; break;
        case Scalar::kBool: set = s.boolean != 0; break;
        default: break;
    }
    out = set ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// ---- Decimals ----

using Unsigned = unsigned __int128;
constexpr Unsigned kDecimalLimit = Unsigned(1) << 96;
constexpr int kMaxDecimalScale = 28;

HRESULT MakeDecimal(bool negative, Unsigned magnitude, int scale, DECIMAL& out) {
    if (magnitude >= kDecimalLimit) return DISP_E_OVERFLOW;
    out = DECIMAL{};
    out.scale = BYTE(scale);
    out.sign = negative && magnitude ? 0x80 : 0;
    out.Hi32 = ULONG(magnitude >> 64);
    out.Lo64 = ULONGLONG(magnitude);
    return S_OK;
}

Unsigned Magnitude(Int value) { return value < 0 ? Unsigned(-(value + 1)) + 1 : Unsigned(value); }

// A double as a decimal of its 15 significant digits.
HRESULT DecimalFromReal(double value, DECIMAL& out) {
    if (!std::isfinite(value)) return DISP_E_OVERFLOW;
    if (value == 0) return MakeDecimal(false, 0, 0, out);
    char text[32];
    // One digit before the point and 14 after it make 15. 123.45 becomes "1.23450000000000e+02".
    const auto result = std::to_chars(text, text + sizeof text, std::fabs(value), std::chars_format::scientific, 14);
    const char* e = std::find(text, result.ptr, 'e');
    int exponent = 0;
    // from_chars takes no plus sign, so it is stepped over; a minus is left for it to read.
    std::from_chars(e + (e[1] == '+' ? 2 : 1), result.ptr, exponent);
    // 10^29 exceeds the 96-bit limit, which is about 7.9 * 10^28. Values of exponent 28 above that
    // limit are caught by MakeDecimal.
    if (exponent > kMaxDecimalScale) return DISP_E_OVERFLOW;
    Unsigned mantissa = 0;
    for (const char* c = text; c < e; ++c)
        if (*c != '.') mantissa = mantissa * 10 + Unsigned(*c - '0');
    // For 123.45 the mantissa is 123450000000000 and the exponent 2, so scale is 12; the last loop
    // strips ten zeros and leaves 12345 with scale 2.
    int scale = 14 - exponent;
    for (; scale < 0; ++scale) mantissa *= 10;
    // A scale above 28 cannot be stored, so digits are dropped one at a time, each step rounding
    // half to even. Very small values end up as 0.
    for (; scale > kMaxDecimalScale; --scale) {
        const Unsigned rest = mantissa % 10;
        mantissa /= 10;
        if (rest > 5 || (rest == 5 && (mantissa & 1))) ++mantissa;
    }
    for (; scale > 0 && mantissa % 10 == 0; --scale) mantissa /= 10;
    return MakeDecimal(value < 0, mantissa, scale, out);
}

HRESULT ToDecimal(const Scalar& s, DECIMAL& out) {
    switch (s.kind) {
        case Scalar::kEmpty: return MakeDecimal(false, 0, 0, out);
        case Scalar::kInteger: return MakeDecimal(s.integer < 0, Magnitude(s.integer), 0, out);
        // The currency unit is 1/10000, so the amount goes over exactly with scale 4: 12500 is
        // 1.2500.
        case Scalar::kCurrency: return MakeDecimal(s.currency < 0, Magnitude(s.currency), 4, out);
        case Scalar::kBool: return MakeDecimal(s.boolean < 0, Magnitude(s.boolean), 0, out);
        case Scalar::kReal: case Scalar::kDate: return DecimalFromReal(s.real, out);
        case Scalar::kText: {
            const auto number = ParseNumber(s.text);
            return number ? ToDecimal(*number, out) : DISP_E_TYPEMISMATCH;
        }
    }
    return DISP_E_TYPEMISMATCH;
}

// ---- Building the target ----

void StoreInteger(VARIANT& v, VARTYPE vt, Int value) {
    // ToInteger has already put value in the range of vt, so these casts lose nothing.
    switch (vt) {
        case VT_I1: v.cVal = CHAR(value); break;
        case VT_UI1: v.bVal = BYTE(value); break;
        case VT_I2: v.iVal = SHORT(value); break;
        case VT_UI2: v.uiVal = USHORT(value); break;
        case VT_I4: case VT_INT: v.lVal = LONG(value); break;
        case VT_UI4: case VT_UINT: v.ulVal = ULONG(value); break;
        case VT_I8: v.llVal = LONGLONG(value); break;
        default: v.ullVal = ULONGLONG(value); break;
    }
}

HRESULT BuildScalar(const Scalar& s, VARTYPE vt, USHORT flags, VARIANT& out) {
    // vt stays VT_EMPTY until the end, so a failed conversion leaves a value that owns nothing.
    out = VARIANT{};
    HRESULT hr = S_OK;
    if (IsIntegerType(vt)) {
        Int value = 0;
        hr = ToInteger(s, vt, value);
        if (SUCCEEDED(hr)) StoreInteger(out, vt, value);
    } else {
        switch (vt) {
            case VT_R4: {
                double real = 0;
                hr = ToReal(s, real);
                // An infinity passes through to a VT_R4; a finite value beyond FLT_MAX is an
                // overflow.
                if (SUCCEEDED(hr) && std::isfinite(real) && std::fabs(real) > FLT_MAX) hr = DISP_E_OVERFLOW;
                if (SUCCEEDED(hr)) out.fltVal = float(real);
                break;
            }
            case VT_R8: hr = ToReal(s, out.dblVal); break;
            case VT_CY: hr = ToCurrency(s, out.cyVal.int64); break;
            case VT_DATE: hr = ToDate(s, out.date); break;
            case VT_BOOL: hr = ToBool(s, out.boolVal); break;
            case VT_BSTR: {
                std::u16string text;
                hr = ToText(s, flags, text);
                if (SUCCEEDED(hr)) {
                    out.bstrVal = SysAllocStringLen(text.data(), UINT(text.size()));
                    if (!out.bstrVal) hr = E_OUTOFMEMORY;
                }
                break;
            }
            case VT_DECIMAL: {
                DECIMAL decimal;
                hr = ToDecimal(s, decimal);
                if (SUCCEEDED(hr)) out.decVal = decimal;  // overlays vt, set below
                break;
            }
            default: hr = DISP_E_TYPEMISMATCH; break;  // VT_ERROR
        }
    }
    if (SUCCEEDED(hr)) out.vt = vt;
    return hr;
}

HRESULT Convert(const VARIANT& source, VARIANT& out, LCID lcid, USHORT flags, VARTYPE vt);

// An object's value: its default property, unless the caller forbids it.
HRESULT ConvertObjectValue(IDispatch* object, VARIANT& out, LCID lcid, USHORT flags, VARTYPE vt) {
    if (!object || (flags & VARIANT_NOVALUEPROP)) return DISP_E_TYPEMISMATCH;
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    VARIANT value;
    VariantInit(&value);
    HRESULT hr = object->Invoke(DISPID_VALUE, IID_NULL, lcid, DISPATCH_PROPERTYGET, &none, &value,
                                nullptr, nullptr);
    // The added flag stops a chain: if the default property is itself an object, that one is not
    // asked for its own.
    if (SUCCEEDED(hr)) hr = Convert(value, out, lcid, USHORT(flags | VARIANT_NOVALUEPROP), vt);
    VariantClear(&value);
    return FAILED(hr) ? DISP_E_TYPEMISMATCH : hr;
}

HRESULT ConvertInterface(const VARIANT& source, VARIANT& out, VARTYPE vt) {
    out = VARIANT{};
    // An empty value is no interface: a null VT_UNKNOWN made from it would
    // let an omitted argument pass as "no object" (Wine's runtime refuses
    // it as well).
    if (source.vt != VT_UNKNOWN && source.vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
    // A null pointer converts to a null pointer of the target type. Otherwise QueryInterface adds
    // the reference that out then owns.
    if (source.punkVal) {
        const HRESULT hr = source.punkVal->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown,
                                                          reinterpret_cast<void**>(&out.punkVal));
        if (FAILED(hr)) return vt == VT_DISPATCH ? E_NOINTERFACE : DISP_E_TYPEMISMATCH;
    }
    out.vt = vt;
    return S_OK;
}

// `source` holds no reference; `out` receives a value of its own.
HRESULT Convert(const VARIANT& source, VARIANT& out, LCID lcid, USHORT flags, VARTYPE vt) {
    // Equal types mean a deep copy. This is also how an array converts to an array of its own
    // type.
    if (source.vt == vt) return CopyValue(source, out);
    out = VARIANT{};
    if (vt == VT_EMPTY) return S_OK;
    if (vt == VT_NULL) {
        if (source.vt != VT_EMPTY) return DISP_E_TYPEMISMATCH;
        out.vt = VT_NULL;
        return S_OK;
    }
    if ((source.vt | vt) & VT_ARRAY) return DISP_E_TYPEMISMATCH;
    if (vt == VT_UNKNOWN || vt == VT_DISPATCH) return ConvertInterface(source, out, vt);
    switch (source.vt) {
        case VT_NULL: case VT_ERROR: case VT_UNKNOWN: return DISP_E_TYPEMISMATCH;
        case VT_DISPATCH: return ConvertObjectValue(source.pdispVal, out, lcid, flags, vt);
        default: return BuildScalar(Read(source), vt, flags, out);
    }
}

bool IsValidTarget(VARTYPE vt) {
    if (vt & (VT_BYREF | VT_VECTOR | VT_RESERVED)) return false;
    // VT_VARIANT can be a target inside an array alone. An array type passes here, but Convert
    // accepts it just when the source has the same type.
    return (vt & VT_ARRAY) ? IsValidVariantType(vt) : IsScalarType(vt);
}

// Element copies for SafeArrayCopy.
HRESULT CopyElements(SAFEARRAY* from, SAFEARRAY* to, size_t count) {
    auto* source = static_cast<BYTE*>(from->pvData);
    auto* target = static_cast<BYTE*>(to->pvData);
    if (!count) return S_OK;
    if (from->fFeatures & FADF_BSTR) {
        for (size_t i = 0; i < count; ++i) {
            BSTR text = reinterpret_cast<BSTR*>(source)[i];
            reinterpret_cast<BSTR*>(target)[i] = CopyString(text);
            // The rest of the target is still zero from SafeArrayCreate, so SafeArrayCopy can
            // destroy a half-filled copy.
            if (text && !reinterpret_cast<BSTR*>(target)[i]) return E_OUTOFMEMORY;
        }
    } else if (from->fFeatures & FADF_VARIANT) {
        for (size_t i = 0; i < count; ++i) {
            const HRESULT hr = VariantCopy(reinterpret_cast<VARIANT*>(target) + i, reinterpret_cast<VARIANT*>(source) + i);
            if (FAILED(hr)) return hr;
        }
    } else {
        std::memcpy(target, source, count * from->cbElements);
        // Both arrays now hold the same pointers, and each array releases them when destroyed, so
        // every non-null one needs a further reference.
        if (from->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH))
            for (size_t i = 0; i < count; ++i)
                if (IUnknown* unknown = reinterpret_cast<IUnknown**>(target)[i]) unknown->AddRef();
    }
    return S_OK;
}

}  // namespace

extern "C" {

HRESULT WINAPI SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) {
    if (!ppsaOut) return E_INVALIDARG;
    *ppsaOut = nullptr;
    if (!psa) return S_OK;
    VARTYPE vt = VT_EMPTY;
    if (FAILED(SafeArrayGetVartype(psa, &vt)) || psa->cDims == 0) return E_INVALIDARG;
    // The descriptor keeps its bounds last dimension first; SafeArrayCreate wants them first first.
    std::basic_string<SAFEARRAYBOUND> bounds(psa->rgsabound, psa->rgsabound + psa->cDims);
    std::basic_string<SAFEARRAYBOUND> natural(bounds.rbegin(), bounds.rend());
    SAFEARRAY* copy = SafeArrayCreate(vt, psa->cDims, natural.data());
    if (!copy) return E_OUTOFMEMORY;
    size_t count = 1;
    for (USHORT d = 0; d < psa->cDims; ++d) count *= psa->rgsabound[d].cElements;
    const HRESULT hr = CopyElements(psa, copy, count);
    if (FAILED(hr)) {
        SafeArrayDestroy(copy);
        return hr;
    }
    *ppsaOut = copy;
    return S_OK;
}

HRESULT WINAPI VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
    if (!pvargDest || !pvargSrc) return E_INVALIDARG;
    if (pvargDest == pvargSrc) return IsValidVariantType(pvargSrc->vt) ? S_OK : DISP_E_BADVARTYPE;
    VARIANT copy;
    const HRESULT hr = CopyValue(*pvargSrc, copy);
    if (FAILED(hr)) return hr;
    Install(pvargDest, copy);
    return S_OK;
}

HRESULT WINAPI VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc) {
    if (!pvarDest || !pvargSrc) return E_INVALIDARG;
    if (!IsValidVariantType(pvargSrc->vt)) return DISP_E_BADVARTYPE;
    VARIANT value, copy;
    HRESULT hr = Dereference(*pvargSrc, value);
    // value borrows from the source, so it is copied here and never cleared.
    if (SUCCEEDED(hr)) hr = CopyValue(value, copy);
    if (FAILED(hr)) return hr;
    Install(pvarDest, copy);
    return S_OK;
}

HRESULT WINAPI VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID lcid,
                                   USHORT wFlags, VARTYPE vt) {
    if (!pvargDest || !pvarSrc) return E_INVALIDARG;
    // Checked before the source is read, as Dereference relies on the type it is given.
    if (!IsValidVariantType(pvarSrc->vt) || !IsValidTarget(vt)) return DISP_E_BADVARTYPE;
    VARIANT value, result;
    HRESULT hr = Dereference(*pvarSrc, value);
    if (SUCCEEDED(hr)) hr = Convert(value, result, lcid, wFlags, vt);
    if (FAILED(hr)) return hr;
    Install(pvargDest, result);
    return S_OK;
}

HRESULT WINAPI VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags,
                                 VARTYPE vt) {
    // The locale reaches nothing but an object's default property; the other conversions are
    // locale-neutral.
    return VariantChangeTypeEx(pvargDest, pvarSrc, LOCALE_USER_DEFAULT, wFlags, vt);
}

}  // extern "C"
