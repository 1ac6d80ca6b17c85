# How a DLL of this build is compiled and linked so that it carries only what
# its code uses. BrevonUI.dll and the benchmarks' trivial COM server both go
# through here, so that the benchmark compares like with like.

# Each function and datum in a section of its own, for the linker to drop.
function(brevon_compile_lean target)
  target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
endfunction()

function(brevon_link_lean_dll target)
  brevon_compile_lean(${target})
  # Section garbage collection keeps what the exports and the entry point
  # reach, not whole archive members (libuuid keeps every GUID otherwise).
  target_link_options(${target} PRIVATE -s -Wl,--gc-sections)
endfunction()
