// The component's interfaces for hosts written in C or C++: IKerfmark,
// which the cutter object offers (the dual interface of the type library,
// kerfmarker.idl), IKerfmarkRunReport, which it offers beside it for what a
// run noticed, and IDeleteInterval, which a host implements to decide what
// survives, with their identifiers. All three are declared in
// kerfmarker.idl too; the build checks that this header and the IDL agree
// on every identifier, slot and method type (tools/interface-check).
//
// The identifiers are declared here; one source file of a host defines
// them by defining KERFMARKER_DEFINE_GUIDS before including this header
// (the module exports none of them). A host that creates the object by its
// ProgID ("Kerfmarker.Kerfmark") needs IID_IKerfmark and IID_IDeleteInterval
// only.
#pragma once

#include "kerf_platform.h"

#ifdef __cplusplus
extern "C" {
#endif
extern const CLSID CLSID_CKerfmark;
extern const IID IID_IKerfmark;
extern const GUID LIBID_Kerfmarker;
extern const IID IID_IDeleteInterval;
extern const IID IID_IKerfmarkRunReport;
#ifdef __cplusplus
}
#endif

#ifdef KERFMARKER_DEFINE_GUIDS
// {AC9E61C3-134C-4479-83B9-DB12FBE8A69B}
const CLSID CLSID_CKerfmark = {0xAC9E61C3, 0x134C, 0x4479,
                               {0x83, 0xB9, 0xDB, 0x12, 0xFB, 0xE8, 0xA6, 0x9B}};
// {72B444B0-3554-4024-9FFF-EBF59F556443}
const IID IID_IKerfmark = {0x72B444B0, 0x3554, 0x4024,
                           {0x9F, 0xFF, 0xEB, 0xF5, 0x9F, 0x55, 0x64, 0x43}};
// {37B9558A-888D-4B50-ACBD-560A862553B9}, also the application identifier.
const GUID LIBID_Kerfmarker = {0x37B9558A, 0x888D, 0x4B50,
                               {0xAC, 0xBD, 0x56, 0x0A, 0x86, 0x25, 0x53, 0xB9}};
// {3CF6BD67-95E7-4776-9F53-D9671F6D53BA}
const IID IID_IDeleteInterval = {0x3CF6BD67, 0x95E7, 0x4776,
                                 {0x9F, 0x53, 0xD9, 0x67, 0x1F, 0x6D, 0x53, 0xBA}};
// {FF22D782-E70C-41E8-B522-AB0D3CAF5981}
const IID IID_IKerfmarkRunReport = {0xFF22D782, 0xE70C, 0x41E8,
                                    {0xB5, 0x22, 0xAB, 0x0D, 0x3C, 0xAF, 0x59, 0x81}};
#endif

// One interval record as GetIntervals returns them: 16 bytes, a kept
// interval's start and length in seconds. The sum of the last record's two
// values is the end of the last kept interval. Where the records leave a
// gap of several seconds, the component may seek over it instead of
// reading it, after MapTime has deleted every frame time of what it skips;
// MapTime still decides about every packet it reads.
typedef struct IntervalRecord {
    double start;
    double length;
} IntervalRecord;

// MapTime's results. KERF_MAPTIME_KEEP (S_OK): the packet survives at
// *new_time; KERF_MAPTIME_STREAM_FINISHED: the packet's stream is
// finished, this packet and every later one of it are left out; any other
// value deletes the packet, KERF_MAPTIME_DELETE being the one to return.
#define KERF_MAPTIME_KEEP ((HRESULT)0)
#define KERF_MAPTIME_DELETE ((HRESULT)1)
#define KERF_MAPTIME_STREAM_FINISHED ((HRESULT)2)

typedef struct IKerfmark IKerfmark;
typedef struct IKerfmarkRunReport IKerfmarkRunReport;
typedef struct IDeleteInterval IDeleteInterval;

#ifdef __cplusplus
static_assert(sizeof(IntervalRecord) == 16, "interval records are 16 bytes");

// Dual automation interface; the slot order is binding (the engine itself
// calls Close and get_Duration through this table).
struct IKerfmark : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE Open(BSTR FileIn) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDeleteIntervalInterface(IUnknown* newVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE Save(BSTR FileOut) = 0;
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Progress(LONG* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Duration(double* pVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Format(BSTR* pVal) = 0;
};

// What the last run noticed without failing (damage in the input read
// past, say), asked for after Close. A run that fails says so through
// Close's result and its error information instead. Not part of the type
// library: script hosts do not reach it.
struct IKerfmarkRunReport : public IUnknown {
    // The warnings of the last run, one sentence a line, each ended by a
    // newline; an empty string when there are none. The caller owns it.
    virtual HRESULT STDMETHODCALLTYPE GetWarnings(BSTR* warnings) = 0;
};

// The host's decision object. Slots 3 to 13 are never called by the
// component; they hold IDispatch and seven reserved methods so that
// MapTime is slot 14 and GetIntervals slot 15.
struct IDeleteInterval : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE Reserved7() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved8() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved9() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved10() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved11() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved12() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved13() = 0;
    // KERF_MAPTIME_KEEP: keep at *new_time (seconds on the output
    // timeline); KERF_MAPTIME_STREAM_FINISHED: the packet's stream is
    // finished; anything else: delete the packet.
    virtual HRESULT STDMETHODCALLTYPE MapTime(double time, double* new_time) = 0;
    // Fills *intervals with VT_ARRAY|VT_DECIMAL: a vector of IntervalRecord.
    virtual HRESULT STDMETHODCALLTYPE GetIntervals(VARIANT* intervals) = 0;
};
#else
_Static_assert(sizeof(IntervalRecord) == 16, "interval records are 16 bytes");

typedef struct IKerfmarkVtbl {
    KERF_IUNKNOWN_METHODS(IKerfmark)
    KERF_IDISPATCH_METHODS(IKerfmark)
    HRESULT(STDMETHODCALLTYPE* Open)(IKerfmark* This, BSTR FileIn);
    HRESULT(STDMETHODCALLTYPE* SetDeleteIntervalInterface)(IKerfmark* This, IUnknown* newVal);
    HRESULT(STDMETHODCALLTYPE* Save)(IKerfmark* This, BSTR FileOut);
    HRESULT(STDMETHODCALLTYPE* Close)(IKerfmark* This);
    HRESULT(STDMETHODCALLTYPE* get_Progress)(IKerfmark* This, LONG* pVal);
    HRESULT(STDMETHODCALLTYPE* get_Duration)(IKerfmark* This, double* pVal);
    HRESULT(STDMETHODCALLTYPE* get_Format)(IKerfmark* This, BSTR* pVal);
} IKerfmarkVtbl;
struct IKerfmark {
    const IKerfmarkVtbl* lpVtbl;
};

typedef struct IKerfmarkRunReportVtbl {
    KERF_IUNKNOWN_METHODS(IKerfmarkRunReport)
    HRESULT(STDMETHODCALLTYPE* GetWarnings)(IKerfmarkRunReport* This, BSTR* warnings);
} IKerfmarkRunReportVtbl;
struct IKerfmarkRunReport {
    const IKerfmarkRunReportVtbl* lpVtbl;
};

// A C host fills every slot; the component calls only the IUnknown slots,
// MapTime and GetIntervals.
typedef struct IDeleteIntervalVtbl {
    KERF_IUNKNOWN_METHODS(IDeleteInterval)
    KERF_IDISPATCH_METHODS(IDeleteInterval)
    HRESULT(STDMETHODCALLTYPE* Reserved[7])(IDeleteInterval* This);
    HRESULT(STDMETHODCALLTYPE* MapTime)(IDeleteInterval* This, double time, double* new_time);
    HRESULT(STDMETHODCALLTYPE* GetIntervals)(IDeleteInterval* This, VARIANT* intervals);
} IDeleteIntervalVtbl;
struct IDeleteInterval {
    const IDeleteIntervalVtbl* lpVtbl;
};
#endif
