# How a DLL of this build is linked so that it carries only what its code uses.
# BrevonUI.dll and the benchmarks' trivial COM server both go through here, so
# that the benchmark compares like with like.
function(brevon_link_lean_dll target)
  target_link_options(${target} PRIVATE -s)
endfunction()
