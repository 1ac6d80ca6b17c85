# How a DLL of this build is compiled and linked so that it carries only what
# its code uses. BrevonUI.dll and the benchmarks' trivial COM server both go
# through here, so that the benchmark compares like with like.

# The x86-64 DLL's objects are compiled, and the DLL is linked, with the
# toolchain's win32 thread model run time: it needs no thread library, where
# the posix one brings winpthreads. The tests keep the posix one, which
# GoogleTest needs, so the DLL's sources are compiled once for each. GCC has a
# compiler for each model; Clang is given GCC's folders of the one it uses.
if(CMAKE_CXX_COMPILER MATCHES "-posix$" OR CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES MATCHES "-posix/")
  set(BREVON_WIN32_THREAD_MODEL ${CMAKE_CURRENT_LIST_DIR}/win32-thread-model)
endif()

# The toolchain's C and C++ run time, named on the lean link line in place of
# the compiler's default libraries, which also name advapi32, shell32 and
# user32: a system DLL that a lean DLL loads late is never on its link line as
# a plain import library. The list is named twice, as the compiler names it:
# its libraries need each other.
set(BREVON_RUN_TIME_LIBS -lstdc++ -lmingw32 -lgcc -lgcc_eh -lmoldname -lmingwex -lmsvcrt -lkernel32
  -lmingw32 -lgcc -lgcc_eh -lmoldname -lmingwex -lmsvcrt -lkernel32)

set(BREVON_TERMINATE_HANDLER ${CMAKE_CURRENT_LIST_DIR}/../dll/TerminateHandler.cpp)

# Each function and datum in a section of its own, for the linker to drop;
# no type information (the code asks for none; exceptions bring their own);
# compiled for size (-Oz), except the sources named by
# brevon_compile_for_speed; link-time optimisation drops what nothing calls.
# The last -O on a command line wins: the build type's (-O3 in Release) comes
# first, this -Oz after it, a source's own level last. No C++ exceptions,
# except in the sources named by brevon_compile_with_exceptions: only the
# registry script engine's buffers throw, and the engine catches at once,
# so no other function needs the landing pads and tables that exceptions
# would give it. x86-64 code addresses its data directly (-mcmodel=small:
# a DLL's image is far smaller than 2 GiB), not through pointers in .rdata.
function(brevon_compile_lean target)
  target_compile_options(${target} PRIVATE -Oz -ffunction-sections -fdata-sections -fno-rtti -fno-exceptions -flto)
  if(NOT CMAKE_SYSTEM_PROCESSOR STREQUAL "ARM64")
    target_compile_options(${target} PRIVATE -mcmodel=small)
  endif()
  # GCC's caller-saves (values kept in registers that calls clobber, saved and
  # restored around each call) made the DLL's code 80 bytes larger, measured.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -fno-caller-saves)
  endif()
  if(BREVON_WIN32_THREAD_MODEL)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER ${BREVON_WIN32_THREAD_MODEL})
  endif()
endfunction()

# Compiles the sources named with C++ exceptions, in the lean target only:
# brevon_compile_with_exceptions(TARGET SOURCE...).
function(brevon_compile_with_exceptions target)
  set_property(SOURCE ${ARGN} TARGET_DIRECTORY ${target} APPEND PROPERTY
    COMPILE_OPTIONS "$<$<STREQUAL:$<TARGET_PROPERTY:NAME>,${target}>:-fexceptions>")
endfunction()

# Compiles the sources named at LEVEL (-O2 or -O3) instead of -Oz, in the lean
# target only, without the padding that those levels put before functions
# (and, with GCC, before branch targets): bytes that the lean DLL has no room
# for. Loops keep theirs. brevon_compile_for_speed(TARGET LEVEL SOURCE...).
function(brevon_compile_for_speed target level)
  set(options ${level} -falign-functions=1)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND options -falign-jumps=1 -falign-labels=1)
  endif()
  foreach(option IN LISTS options)
    set_property(SOURCE ${ARGN} TARGET_DIRECTORY ${target} APPEND PROPERTY
      COMPILE_OPTIONS "$<$<STREQUAL:$<TARGET_PROPERTY:NAME>,${target}>:${option}>")
  endforeach()
endfunction()

# A DLL: its objects as above, the quiet terminate handler, the run time and
# kernel32, and only the sections that its exports and entry point reach.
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
  target_link_options(${target} PRIVATE -s -Wl,--gc-sections -Oz -flto)
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "ARM64")
    brevon_arm64_link_lean_dll(${target})
    return()
  endif()
  target_link_options(${target} PRIVATE -nodefaultlibs -mcmodel=small)
  target_link_libraries(${target} PRIVATE ${BREVON_RUN_TIME_LIBS})
  # The code allocates only with new (std::nothrow) (base/GlobalNewDelete.cpp),
  # and defines no throwing new: a throwing new or new[] would come from the
  # C++ run time, past the allocator and its test seam, and throw where the
  # code takes no exceptions. The link refuses one, as an undefined
  # __wrap__Znwy or __wrap__Znay.
  target_link_options(${target} PRIVATE -Wl,--wrap=_Znwy -Wl,--wrap=_Znay)
  # GCC optimises the link as one program: what only the DLL's own code
  # calls is inlined or made local and dropped. It would make the exports
  # local too (the module definition file does not keep them: the link then
  # succeeds with every export at one bogus address, which the table check
  # refuses), so each export is named as used from outside.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.def$")
    get_target_property(directory ${target} SOURCE_DIR)
    foreach(def IN LISTS sources)
      if(NOT IS_ABSOLUTE "${def}")
        set(def ${directory}/${def})
      endif()
      file(STRINGS ${def} lines)
      foreach(line IN LISTS lines)
        if(line MATCHES "^[ \t]+([A-Za-z_][A-Za-z0-9_]*)")
          target_link_options(${target} PRIVATE -Wl,--undefined=${CMAKE_MATCH_1})
        endif()
      endforeach()
      set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${def})
    endforeach()
    target_link_options(${target} PRIVATE -fwhole-program)
  endif()
endfunction()

# Links system DLLs to a lean DLL with delayed loading: each is loaded on the
# first call of one of its functions, so that a process that only asks for
# the class object loads none of them (ole32 and user32 alone take tens of
# milliseconds to load under Wine). The calls go through stubs that
# __delayLoadHelper2 (dll/DelayLoadHelper.cpp) binds.
#   brevon_link_delay_loaded(TARGET DLL...), DLL as ole32
# - GNU ld: dlltool's delay-load import library of each, with every function of
#   the toolchain's import library (cmake/make-delay-import-library).
# - lld (Clang): llvm-dlltool's short import library, which lld delay-loads
#   when the link names the DLL with -delayload.
# - Zig's linker (ARM64) takes no -delayload: brevon_arm64_link_delay_loaded
#   (cmake/Arm64.cmake) writes stubs of its own.
function(brevon_link_delay_loaded target)
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "ARM64")
    brevon_arm64_link_delay_loaded(${target} ${ARGN})
    return()
  endif()
  foreach(dll IN LISTS ARGN)
    if(NOT TARGET brevon_delay_${dll})
      find_library(BREVON_IMPORT_LIBRARY_${dll} ${dll} REQUIRED)
      set(output ${CMAKE_BINARY_DIR}/delay-imports/libdelay${dll}.a)
      add_custom_command(OUTPUT ${output}
        COMMAND ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/make-delay-import-library ${CMAKE_NM} ${CMAKE_DLLTOOL}
          ${BREVON_IMPORT_LIBRARY_${dll}} ${dll}.dll ${output}
        DEPENDS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/make-delay-import-library
        COMMENT "Writing the delay-load import library of ${dll}.dll" VERBATIM)
      add_custom_target(brevon_delay_${dll}_library DEPENDS ${output})
      add_library(brevon_delay_${dll} STATIC IMPORTED GLOBAL)
      set_target_properties(brevon_delay_${dll} PROPERTIES IMPORTED_LOCATION ${output})
      add_dependencies(brevon_delay_${dll} brevon_delay_${dll}_library)
      if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        set_target_properties(brevon_delay_${dll} PROPERTIES INTERFACE_LINK_OPTIONS -Wl,-delayload=${dll}.dll)
      endif()
    endif()
    target_link_libraries(${target} PRIVATE brevon_delay_${dll})
  endforeach()
endfunction()
