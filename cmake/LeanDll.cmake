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

set(BREVON_TERMINATE_HANDLER ${CMAKE_CURRENT_LIST_DIR}/../dll/TerminateHandler.cpp)

# Each function and datum in a section of its own, for the linker to drop.
function(brevon_compile_lean target)
  target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
  if(BREVON_WIN32_THREAD_MODEL)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER ${BREVON_WIN32_THREAD_MODEL})
  endif()
endfunction()

# A DLL: its objects as above, the quiet terminate handler, and only the
# sections that its exports and entry point reach.
function(brevon_link_lean_dll target)
  target_sources(${target} PRIVATE ${BREVON_TERMINATE_HANDLER})
  brevon_compile_lean(${target})
  if(BREVON_WIN32_THREAD_MODEL)
    set_target_properties(${target} PROPERTIES CXX_LINKER_LAUNCHER ${BREVON_WIN32_THREAD_MODEL})
  endif()
  # Section garbage collection keeps what the exports and the entry point
  # reach, not whole archive members (libuuid keeps every GUID otherwise).
  target_link_options(${target} PRIVATE -s -Wl,--gc-sections)
endfunction()
