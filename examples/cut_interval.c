/* A host of the Kerfmarker component in plain C: it deletes one interval
 * [START, END) seconds from INPUT and writes the rest to OUTPUT.
 *
 * Build against an installed package and register the module once:
 *
 *     cc cut_interval.c $(pkg-config --cflags --libs kerfmarker) -o cut_interval
 *     kerf-regsvr "$(pkg-config --variable=module kerfmarker)"
 *     ./cut_interval INPUT OUTPUT START END
 *
 * What a host does: create the object by its ProgID, open the input, hand
 * over its own IDeleteInterval object (which decides for every packet time
 * whether it survives and where it goes), start the run with Save, poll
 * Progress until it says -1, Close, whose result says whether the cut
 * succeeded. */
#define KERFMARKER_DEFINE_GUIDS /* this file defines IID_IKerfmark and friends */
#include <kerfmarker.h>

#include <stdio.h>
#include <stdlib.h>

/* ---- The host's decision object ---- */

typedef struct DeleteOneInterval {
    IDeleteInterval iface; /* first, so an IDeleteInterval* is this object */
    LONG references;
    double start, end;     /* the deleted interval, in seconds */
    double duration;       /* of the input, for GetIntervals */
} DeleteOneInterval;

static DeleteOneInterval* Self(IDeleteInterval* This) { return (DeleteOneInterval*)This; }

static HRESULT STDMETHODCALLTYPE QueryInterface(IDeleteInterval* This, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = NULL;
    if (!IsEqualIID(riid, &IID_IUnknown) && !IsEqualIID(riid, &IID_IDispatch) &&
        !IsEqualIID(riid, &IID_IDeleteInterval))
        return E_NOINTERFACE;
    *ppv = This;
    This->lpVtbl->AddRef(This);
    return S_OK;
}

/* The component calls from its worker thread: count with interlocked
 * operations. The object lives on main's stack and is never freed here. */
static ULONG STDMETHODCALLTYPE AddRef(IDeleteInterval* This) {
    return (ULONG)InterlockedIncrement(&Self(This)->references);
}

static ULONG STDMETHODCALLTYPE Release(IDeleteInterval* This) {
    return (ULONG)InterlockedDecrement(&Self(This)->references);
}

/* IDispatch and the reserved slots: never called by the component. */
static HRESULT STDMETHODCALLTYPE GetTypeInfoCount(IDeleteInterval* This, UINT* count) {
    (void)This;
    if (count) *count = 0;
    return E_NOTIMPL;
}
static HRESULT STDMETHODCALLTYPE GetTypeInfo(IDeleteInterval* This, UINT index, LCID lcid,
                                             ITypeInfo** info) {
    (void)This, (void)index, (void)lcid, (void)info;
    return E_NOTIMPL;
}
static HRESULT STDMETHODCALLTYPE GetIDsOfNames(IDeleteInterval* This, REFIID riid,
                                               LPOLESTR* names, UINT count, LCID lcid,
                                               DISPID* ids) {
    (void)This, (void)riid, (void)names, (void)count, (void)lcid, (void)ids;
    return E_NOTIMPL;
}
static HRESULT STDMETHODCALLTYPE Invoke(IDeleteInterval* This, DISPID member, REFIID riid,
                                        LCID lcid, WORD flags, DISPPARAMS* params,
                                        VARIANT* result, EXCEPINFO* exception, UINT* arg_error) {
    (void)This, (void)member, (void)riid, (void)lcid, (void)flags, (void)params, (void)result,
        (void)exception, (void)arg_error;
    return E_NOTIMPL;
}
static HRESULT STDMETHODCALLTYPE Reserved(IDeleteInterval* This) {
    (void)This;
    return E_NOTIMPL;
}

/* 0 (S_OK): keep the packet at *new_time; 1: delete it; 2: its stream is
 * finished. Everything after the interval moves up by its length. */
static HRESULT STDMETHODCALLTYPE MapTime(IDeleteInterval* This, double time, double* new_time) {
    const DeleteOneInterval* self = Self(This);
    if (time < self->start) {
        *new_time = time;
        return S_OK;
    }
    if (time >= self->end) {
        *new_time = time - (self->end - self->start);
        return S_OK;
    }
    return 1;
}

/* The kept intervals as (start, length) records in a VT_ARRAY|VT_DECIMAL
 * vector (16 bytes each); the end of the last one is what Progress counts
 * as 100 percent. */
static HRESULT STDMETHODCALLTYPE GetIntervals(IDeleteInterval* This, VARIANT* intervals) {
    const DeleteOneInterval* self = Self(This);
    SAFEARRAY* array = SafeArrayCreateVector(VT_DECIMAL, 0, 2);
    IntervalRecord* records = NULL;
    if (!array) return E_OUTOFMEMORY;
    if (FAILED(SafeArrayAccessData(array, (void**)&records))) {
        SafeArrayDestroy(array);
        return E_FAIL;
    }
    records[0].start = 0;
    records[0].length = self->start;
    records[1].start = self->end;
    records[1].length = self->duration > self->end ? self->duration - self->end : 0;
    SafeArrayUnaccessData(array);
    V_VT(intervals) = VT_ARRAY | VT_DECIMAL;
    V_ARRAY(intervals) = array;
    return S_OK;
}

static const IDeleteIntervalVtbl kDeleteOneIntervalTable = {
    QueryInterface, AddRef, Release,
    GetTypeInfoCount, GetTypeInfo, GetIDsOfNames, Invoke,
    {Reserved, Reserved, Reserved, Reserved, Reserved, Reserved, Reserved},
    MapTime, GetIntervals,
};

/* ---- Driving the component ---- */

/* A BSTR of a UTF-8 string; the caller frees it with SysFreeString. */
static BSTR WideString(const char* text) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, NULL, 0);
    BSTR wide = length > 0 ? SysAllocStringLen(NULL, (UINT)(length - 1)) : NULL;
    if (wide) MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, length);
    return wide;
}

/* Says what failed, with the component's own sentence when the failing
 * call left error information. */
static int Fail(const char* what, HRESULT hr) {
    IErrorInfo* info = NULL;
    BSTR description = NULL;
    char text[1024] = "";
    if (GetErrorInfo(0, &info) == S_OK && info) {
        info->lpVtbl->GetDescription(info, &description);
        info->lpVtbl->Release(info);
    }
    if (description)
        WideCharToMultiByte(CP_UTF8, 0, description, -1, text, (int)sizeof text - 1, NULL, NULL);
    SysFreeString(description);
    fprintf(stderr, "cut_interval: %s failed: 0x%08X%s%s\n", what, (unsigned)hr, text[0] ? ": " : "",
            text);
    return 1;
}

/* Opens, cuts and waits for the run to end, printing its progress. */
static int Cut(IKerfmark* cutter, const char* input, const char* output,
               DeleteOneInterval* decisions) {
    BSTR file_in = WideString(input), file_out = WideString(output);
    LONG progress = 0, shown = -2;
    HRESULT hr = cutter->lpVtbl->Open(cutter, file_in);
    if (SUCCEEDED(hr)) hr = cutter->lpVtbl->get_Duration(cutter, &decisions->duration);
    if (SUCCEEDED(hr))
        hr = cutter->lpVtbl->SetDeleteIntervalInterface(cutter, (IUnknown*)&decisions->iface);
    if (SUCCEEDED(hr)) hr = cutter->lpVtbl->Save(cutter, file_out);
    SysFreeString(file_in);
    SysFreeString(file_out);
    if (hr != S_OK) return Fail("Open or Save", hr);

    while (cutter->lpVtbl->get_Progress(cutter, &progress) == S_OK && progress != -1) {
        if (progress != shown) printf("progress %d%%\n", (int)(shown = progress));
        Sleep(20);
    }
    printf("done\n");
    return 0;
}

int main(int argc, char** argv) {
    DeleteOneInterval decisions = {{&kDeleteOneIntervalTable}, 1, 0, 0, 0};
    IKerfmark* cutter = NULL;
    CLSID clsid;
    HRESULT hr;
    int status;
    if (argc != 5) {
        fprintf(stderr, "usage: cut_interval INPUT OUTPUT START END\n");
        return 2;
    }
    decisions.start = atof(argv[3]);
    decisions.end = atof(argv[4]);

    hr = CoInitialize(NULL);
    if (FAILED(hr)) return Fail("CoInitialize", hr);
    hr = CLSIDFromProgID(u"Kerfmarker.Kerfmark", &clsid);
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(&clsid, NULL, CLSCTX_INPROC_SERVER, &IID_IKerfmark,
                              (void**)&cutter);
    if (FAILED(hr)) {
        CoUninitialize();
        return Fail("creating Kerfmarker.Kerfmark (is the module registered?)", hr);
    }

    status = Cut(cutter, argv[1], argv[2], &decisions);
    /* Close joins the run and lets our object go; it fails when the run did. */
    hr = cutter->lpVtbl->Close(cutter);
    if (status == 0 && FAILED(hr)) status = Fail("the cut", hr);
    cutter->lpVtbl->Release(cutter);
    CoUninitialize();
    if (decisions.references != 1) {
        fprintf(stderr, "cut_interval: %d references to our object left\n",
                (int)decisions.references - 1);
        return 1;
    }
    return status;
}
