# find_package(Kerfmarker) for hosts: the imported target Kerfmarker::kerfrt
# (the runtime library with its headers) and Kerfmarker_MODULE, the path of
# the installed component module.
include("${CMAKE_CURRENT_LIST_DIR}/KerfmarkerTargets.cmake")
get_target_property(_kerfmarker_runtime Kerfmarker::kerfrt LOCATION)
get_filename_component(_kerfmarker_libdir "${_kerfmarker_runtime}" DIRECTORY)
set(Kerfmarker_MODULE "${_kerfmarker_libdir}/libkerfmarker.so")
unset(_kerfmarker_runtime)
unset(_kerfmarker_libdir)
