# Cross-compiles for 64-bit Windows with Clang and lld, against the same
# mingw-w64 headers and static run times as the GCC build (posix thread model).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BREVON_MINGW_ROOT /usr/x86_64-w64-mingw32)
set(BREVON_MINGW_GCC /usr/lib/gcc/x86_64-w64-mingw32/12-posix)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET x86_64-w64-mingw32)
set(CMAKE_CXX_COMPILER_TARGET x86_64-w64-mingw32)
set(CMAKE_SYSROOT ${BREVON_MINGW_ROOT})
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_AR x86_64-w64-mingw32-ar)
set(CMAKE_RANLIB x86_64-w64-mingw32-ranlib)
set(CMAKE_OBJDUMP x86_64-w64-mingw32-objdump)

# GCC's libstdc++, its run-time libraries and winpthreads (which the posix
# libstdc++ needs), as the GCC build links them.
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES
  ${BREVON_MINGW_GCC}/include/c++
  ${BREVON_MINGW_GCC}/include/c++/x86_64-w64-mingw32
  ${BREVON_MINGW_GCC}/include/c++/backward)
# Programs reserve 2 MiB of stack, as GNU ld gives them (lld gives 1 MiB).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -pthread -L${BREVON_MINGW_GCC} -Wl,--stack,0x200000")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-fuse-ld=lld -pthread -L${BREVON_MINGW_GCC}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-fuse-ld=lld -pthread -L${BREVON_MINGW_GCC}")

set(CMAKE_FIND_ROOT_PATH ${BREVON_MINGW_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Every Windows program of the build runs through Wine in the build's own prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run)
