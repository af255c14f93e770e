# Resources of a module: a 32-bit Windows .res file embedded verbatim in the
# ELF section ".kerf_rsrc" of the target, where FindResource finds it.

find_program(KERF_WINDRES x86_64-w64-mingw32-windres)
find_program(KERF_RC_PREPROCESSOR cpp)

# kerf_compile_rc(<out-res> <rc-file> [INCLUDE dirs...] [DEPENDS files...])
# Compiles an .rc script into a .res file at build time. Files named in the
# script are looked up beside it, then in the INCLUDE directories; list in
# DEPENDS the generated ones (a type library, say) so they are made first.
function(kerf_compile_rc out_res rc_file)
  cmake_parse_arguments(PARSE_ARGV 2 ARG "" "" "INCLUDE;DEPENDS")
  if(NOT KERF_WINDRES)
    message(FATAL_ERROR "x86_64-w64-mingw32-windres not found (package binutils-mingw-w64-x86-64)")
  endif()
  get_filename_component(rc_path "${rc_file}" ABSOLUTE)
  get_filename_component(rc_dir "${rc_path}" DIRECTORY)
  get_filename_component(res_path "${out_res}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  set(include_args "--include-dir=${rc_dir}")
  foreach(dir IN LISTS ARG_INCLUDE)
    get_filename_component(dir_path "${dir}" ABSOLUTE)
    list(APPEND include_args "--include-dir=${dir_path}")
  endforeach()
  # windres looks for a cross compiler as its preprocessor; the host's cpp
  # does the same job for resource scripts.
  add_custom_command(
    OUTPUT "${res_path}"
    COMMAND "${KERF_WINDRES}" "--preprocessor=${KERF_RC_PREPROCESSOR}"
            --preprocessor-arg=-xc-header --preprocessor-arg=-DRC_INVOKED
            ${include_args} -O res -i "${rc_path}" -o "${res_path}"
    WORKING_DIRECTORY "${rc_dir}"
    DEPENDS "${rc_path}" ${ARG_DEPENDS}
    COMMENT "Compiling resources ${rc_file}"
    VERBATIM)
endfunction()

# kerf_embed_res(<target> <res-file>)
# Adds to the target a source whose only content is the .res file placed in
# the section ".kerf_rsrc" (allocated, read-only), rebuilt when the .res
# changes.
function(kerf_embed_res target res_file)
  get_filename_component(res_path "${res_file}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  set(source "${CMAKE_CURRENT_BINARY_DIR}/${target}_kerf_rsrc.c")
  file(CONFIGURE OUTPUT "${source}" CONTENT
"/* Generated: the module's resources, embedded for FindResource. */
__asm__(\".pushsection .kerf_rsrc,\\\"a\\\",@progbits\\n\"
        \".incbin \\\"@res_path@\\\"\\n\"
        \".popsection\\n\");
" @ONLY)
  set_source_files_properties("${source}" PROPERTIES OBJECT_DEPENDS "${res_path}")
  # Listing the .res as a (non-compiled) source ties its custom command to the target.
  set_source_files_properties("${res_path}" PROPERTIES HEADER_FILE_ONLY ON)
  target_sources(${target} PRIVATE "${source}" "${res_path}")
endfunction()
