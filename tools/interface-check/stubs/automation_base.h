/* Stands in for the header widl writes for automation_base.idl: the
 * interface check takes IUnknown, IDispatch and the automation types from
 * the platform layer's headers, as kerfmarker.h does. */
