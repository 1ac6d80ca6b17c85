# Cross-compiles for 64-bit Windows on ARM with Zig's Clang and lld, against the
# mingw-w64 headers and run time that Zig carries (Debian has no ARM64
# mingw-w64). ./brevon setup --arm64 installs Zig into .cache/zig; the
# programs run under Debian's arm64 Wine in an emulated root (.cache/arm64-root).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ARM64)

set(CMAKE_C_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig/cc)
set(CMAKE_CXX_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig/c++)
set(CMAKE_ASM_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig/cc)
set(CMAKE_AR ${CMAKE_CURRENT_LIST_DIR}/zig/ar)
set(CMAKE_RANLIB ${CMAKE_CURRENT_LIST_DIR}/zig/ranlib)
# Zig has no resource compiler: LLVM's, from Debian, writes ARM64 objects,
# reading the same mingw-w64 headers as the compiler.
set(CMAKE_RC_COMPILER llvm-windres-14)
set(CMAKE_RC_FLAGS_INIT
  "--target=aarch64-w64-mingw32 -I${CMAKE_CURRENT_LIST_DIR}/../.cache/zig/package/lib/libc/include/any-windows-any")
set(CMAKE_OBJDUMP llvm-objdump-14)
set(CMAKE_DLLTOOL llvm-dlltool-14)

# Zig's linker drops the run time's TLS directory, which nothing it keeps
# refers to, and a program's thread_local variables then have no storage:
# programs keep it.
set(CMAKE_EXE_LINKER_FLAGS_INIT -Wl,-u,_tls_used)

# Zig finds its own headers and libraries; nothing is looked up on the host.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Every Windows program of the build runs through the arm64 Wine, in the build's own prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/arm64-wine-run)

# The first configure installs Zig and builds the arm64 root (once; later runs find them).
get_filename_component(BREVON_REPOSITORY ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
if(NOT EXISTS ${BREVON_REPOSITORY}/.cache/zig/package/zig OR NOT EXISTS ${BREVON_REPOSITORY}/.cache/arm64-root/.brevon-ready
   OR NOT EXISTS /proc/sys/fs/binfmt_misc/qemu-aarch64)
  execute_process(COMMAND ${BREVON_REPOSITORY}/tools/arm64-setup RESULT_VARIABLE setup_result)
  if(NOT setup_result EQUAL 0)
    message(FATAL_ERROR "The ARM64 set-up (tools/arm64-setup) failed: see its messages above.")
  endif()
endif()
