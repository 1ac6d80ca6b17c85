# The ARM64 build's own steps: what Zig's compiler, linker and run time
# (cmake/zig-aarch64-windows.cmake) need done otherwise than mingw-w64's.
# The top CMakeLists.txt includes this file once, when the target is ARM64;
# the shared functions call a brevon_arm64_ function below at one hook each.

# The DLL's delay-load stubs and its stack probe are assembly.
enable_language(ASM)

# The machine that the binary-table checks hold the DLL to.
set(BREVON_MACHINE ARM64)

# Zig's run time has no wide entry point for -municode to pick: a program
# whose main is wmain gets tools/WideMain.cpp.
function(brevon_arm64_wide_entry target)
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tools/WideMain.cpp)
endfunction()

# The lean DLL's link beyond the shared options. Zig's run time has one thread
# model, with no thread library, and the link names no run-time libraries of
# its own: Zig's driver keeps its list, and though that may name a system DLL
# which the DLL loads late, the delay-load stubs are objects, which come
# before any library. Zig's linker takes no --wrap, so it cannot refuse a
# throwing new as the x86-64 links do: those links of the same sources guard
# this one.
function(brevon_arm64_link_lean_dll target)
  brevon_add_arm64_run_time_parts()
  target_link_libraries(${target} PRIVATE brevon_arm64_run_time_parts)
endfunction()

# What an ARM64 DLL takes from elsewhere than Zig's compiler_rt, which is one
# object: whatever symbol of it a link needs (memset, __chkstk, or a
# mathematical function that a kept run-time function calls) brings all of
# it, with 13 KiB of tables and spin locks that nothing uses. A stack probe of
# the DLL's own (dll/StackProbeArm64.S), in a library so that it is linked
# only where a function calls it, and an import library of msvcrt.dll for the
# rest (cmake/arm64-msvcrt-imports.def), both ahead of Zig's libraries.
function(brevon_add_arm64_run_time_parts)
  if(TARGET brevon_arm64_run_time_parts)
    return()
  endif()
  set(imports ${CMAKE_BINARY_DIR}/arm64-run-time/libmsvcrt-first.a)
  set(def ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/arm64-msvcrt-imports.def)
  add_custom_command(OUTPUT ${imports}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/arm64-run-time
    COMMAND ${CMAKE_DLLTOOL} -m arm64 -d ${def} -l ${imports}
    DEPENDS ${def} COMMENT "Writing the import library of msvcrt.dll's first functions" VERBATIM)
  add_custom_target(brevon_arm64_msvcrt_first DEPENDS ${imports})
  add_library(brevon_arm64_run_time_parts STATIC ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../dll/StackProbeArm64.S)
  set_target_properties(brevon_arm64_run_time_parts PROPERTIES ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/arm64-run-time)
  add_dependencies(brevon_arm64_run_time_parts brevon_arm64_msvcrt_first)
  target_link_libraries(brevon_arm64_run_time_parts INTERFACE ${imports})
endfunction()

# Zig's linker takes no -delayload, so the target is first linked with plain
# imports (TARGET_plain_imports, never installed), and stubs for the functions
# that link imports are written from it and linked in:
#   brevon_arm64_link_delay_loaded(TARGET DLL...), DLL as ole32
function(brevon_arm64_link_delay_loaded target)
  set(first ${target}_plain_imports)
  add_library(${first} SHARED EXCLUDE_FROM_ALL)
  set_target_properties(${first} PROPERTIES PREFIX ""
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/plain-imports
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/plain-imports)
  get_target_property(sources ${target} SOURCES)
  get_target_property(libraries ${target} LINK_LIBRARIES)
  get_target_property(options ${target} LINK_OPTIONS)
  get_target_property(directory ${target} SOURCE_DIR)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "^\\$<" AND NOT IS_ABSOLUTE "${source}")
      set(source ${directory}/${source})
    endif()
    target_sources(${first} PRIVATE ${source})
  endforeach()
  target_link_libraries(${first} PRIVATE ${libraries} ${ARGN})
  target_link_options(${first} PRIVATE ${options})
  target_include_directories(${first} PRIVATE $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
  brevon_compile_lean(${first})
  set(stubs ${CMAKE_CURRENT_BINARY_DIR}/${target}-delay-stubs.S)
  set(write_stubs ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/write-arm64-delay-stubs)
  add_custom_command(OUTPUT ${stubs}
    COMMAND ${write_stubs} ${CMAKE_OBJDUMP} $<TARGET_FILE:${first}> ${stubs} ${ARGN}
    DEPENDS ${first} ${write_stubs}
    COMMENT "Writing the delay-load stubs of ${target} for ${ARGN}" VERBATIM)
  target_sources(${target} PRIVATE ${stubs})
  target_link_libraries(${target} PRIVATE ${ARGN})
endfunction()

# Zig's linker takes no switch to leave out the time stamp, and exports Zig's
# libunwind beside the module definition file's names: cmake/finish-arm64-dll
# clears the one and cuts the other after the link, before any check of it:
#   brevon_arm64_finish_dll(TARGET DEF_FILE)
function(brevon_arm64_finish_dll target def)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/finish-arm64-dll $<TARGET_FILE:${target}> ${def} VERBATIM)
endfunction()
