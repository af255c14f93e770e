/* The methods each interface of kerfmarker.idl declares beyond IUnknown and
 * IDispatch, in the IDL's order; the checks compare kerfmarker.h with the
 * header widl writes from the IDL, method by method. IDeleteInterval's seven
 * reserved methods are compared apart (kerfmarker.h's C face holds them as
 * one array). */
#pragma once

#define KERF_IKERFMARK_METHODS(X)        \
    X(IKerfmark, Open)                   \
    X(IKerfmark, SetDeleteIntervalInterface) \
    X(IKerfmark, Save)                   \
    X(IKerfmark, Close)                  \
    X(IKerfmark, get_Progress)           \
    X(IKerfmark, get_Duration)           \
    X(IKerfmark, get_Format)

#define KERF_IKERFMARKRUNREPORT_METHODS(X) X(IKerfmarkRunReport, GetWarnings)

#define KERF_IDELETEINTERVAL_RESERVED(X) \
    X(0, Reserved7) X(1, Reserved8) X(2, Reserved9) X(3, Reserved10) \
    X(4, Reserved11) X(5, Reserved12) X(6, Reserved13)

#define KERF_IDELETEINTERVAL_METHODS(X) \
    X(IDeleteInterval, MapTime)         \
    X(IDeleteInterval, GetIntervals)

/* What widl's header needs from a system's headers, off Windows. */
#define COM_NO_WINDOWS_H
#define BEGIN_INTERFACE
#define END_INTERFACE
#define CONST_VTBL const
#define FORCEINLINE inline
#ifdef __cplusplus
#define interface struct
#define MIDL_INTERFACE(uuid) struct
#define DECLSPEC_UUID(uuid)
#else
#define interface struct
#endif
