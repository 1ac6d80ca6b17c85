# How a DLL of this build is compiled and linked so that it carries only what
# its code uses. BrevonUI.dll and the benchmarks' trivial COM server both go
# through here, so that the benchmark compares like with like.

# The DLL's objects are compiled, and the DLL is linked, with the toolchain's
# win32 thread model run time: it needs no thread library, where the posix one
# brings winpthreads. The tests keep the posix one, which GoogleTest needs, so
# the DLL's sources are compiled once for each. GCC has a compiler for each
# model; Clang is given GCC's folders of the one it uses.
if(CMAKE_CXX_COMPILER MATCHES "-posix$" OR CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES MATCHES "-posix/")
  set(BREVON_WIN32_THREAD_MODEL ${CMAKE_CURRENT_LIST_DIR}/win32-thread-model)
endif()

# The system DLLs that a lean DLL imports with delayed loading: each is loaded
# on the first call of one of its functions, so that a process that only asks
# for the class object loads none of them (ole32 and user32 alone take tens of
# milliseconds to load under Wine). Names are brevon_delay_<dll>. The import
# library of each is written at build time: with GNU ld, dlltool's delay-load
# one; with lld, llvm-dlltool's short one, which lld delay-loads when told so
# (the toolchain's own import libraries are of a form that lld links as is).
foreach(dll ole32 oleaut32 user32 advapi32)
  find_library(BREVON_IMPORT_LIBRARY_${dll} ${dll} REQUIRED)
  set(output ${CMAKE_BINARY_DIR}/delay-imports/libdelay${dll}.a)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/make-delay-import-library ${CMAKE_NM} ${CMAKE_DLLTOOL}
      ${BREVON_IMPORT_LIBRARY_${dll}} ${dll}.dll ${output}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/make-delay-import-library
    COMMENT "Writing the delay-load import library of ${dll}.dll" VERBATIM)
  add_custom_target(brevon_delay_${dll}_library DEPENDS ${output})
  add_library(brevon_delay_${dll} STATIC IMPORTED)
  set_target_properties(brevon_delay_${dll} PROPERTIES IMPORTED_LOCATION ${output})
  add_dependencies(brevon_delay_${dll} brevon_delay_${dll}_library)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set_target_properties(brevon_delay_${dll} PROPERTIES INTERFACE_LINK_OPTIONS -Wl,-delayload=${dll}.dll)
  endif()
endforeach()

set(BREVON_TERMINATE_HANDLER ${CMAKE_CURRENT_LIST_DIR}/../dll/TerminateHandler.cpp)

# Each function and datum in a section of its own, for the linker to drop;
# no type information (the code asks for none; exceptions bring their own);
# compiled for size (-Os), except the sources named by
# brevon_compile_for_speed; link-time optimisation drops what nothing calls.
function(brevon_compile_lean target)
  target_compile_options(${target} PRIVATE -Os -ffunction-sections -fdata-sections -fno-rtti -flto)
  if(BREVON_WIN32_THREAD_MODEL)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER ${BREVON_WIN32_THREAD_MODEL})
  endif()
endfunction()

# The sources on the COM call paths (QueryInterface, AddRef, Release, the
# class factory and the template code they instantiate) are compiled for
# speed in the lean target: -Os made QueryInterface up to twice as slow.
#   brevon_compile_for_speed(TARGET LEVEL SOURCE...), LEVEL -O2 or -O3
function(brevon_compile_for_speed target level)
  set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES
    COMPILE_OPTIONS "$<$<STREQUAL:$<TARGET_PROPERTY:NAME>,${target}>:${level}>")
endfunction()

# A DLL: its objects as above, the quiet terminate handler, and only the
# sections that its exports and entry point reach.
function(brevon_link_lean_dll target)
  target_sources(${target} PRIVATE ${BREVON_TERMINATE_HANDLER})
  brevon_compile_lean(${target})
  if(BREVON_WIN32_THREAD_MODEL)
    set_target_properties(${target} PROPERTIES CXX_LINKER_LAUNCHER ${BREVON_WIN32_THREAD_MODEL})
  endif()
  # Section garbage collection keeps the data that the exports and the entry
  # point reach, not whole archive members (libuuid keeps every GUID
  # otherwise). The linker keeps every function that has unwind data, so it
  # is link-time optimisation that drops the functions nothing calls.
  target_link_options(${target} PRIVATE -s -Wl,--gc-sections -Os -flto)
endfunction()
