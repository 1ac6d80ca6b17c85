# What the arm64 build's tests do otherwise under the emulated arm64 Wine
# (Debian's Wine 8.0 in qemu), with the reasons; tests/CMakeLists.txt reads
# the lists as it registers each program:
# - BREVON_ARM64_CASES_LEFT_OUT_<program>: cases registered but not run;
# - BREVON_ARM64_PROGRAMS_CASE_BY_CASE: programs run one case a program start.

# In these sweeps x18, the register that holds the thread's environment block
# on Windows on ARM, is found overwritten after calls into Wine (once right
# after an unwind through Wine's own frames), and the program's next
# thread_local read faults. They pass on x86-64; the program's other cases run.
set(BREVON_ARM64_CASES_LEFT_OUT_AllocationSweepTest
  AllocationSweepTest.RegisterAndUnregisterServer AllocationSweepTest.ApplyScript)
# This case stops on an illegal instruction inside Wine's own Unix-side code
# under qemu (not in the program); the program's other cases run.
set(BREVON_ARM64_CASES_LEFT_OUT_PageWindowTest PageWindow.AWriteTheStoreRefusesKeepsTheStoredStateAndBeeps)
# In these programs the same fault (x18 no longer the thread's environment
# block when Wine's ole32 calls the tests' malloc spy) comes in whichever case
# runs after the heap has reached some state: each case below passes alone,
# while a run of the whole program stops at a later case's thread_local read.
# So under the emulated Wine they run one case a program start.
set(BREVON_ARM64_PROGRAMS_CASE_BY_CASE RegistrationDriverTest ReplacementTest ScriptApplyTest ScriptRandomTest)
# Its allocation sweep faults at the seam's thread_local read in the task memory hook.
set(BREVON_ARM64_CASES_LEFT_OUT_ReplacementTest ExpandScript.AllocationFailuresGiveOutOfMemory)
# Its sweeps of generated scripts fault the same way after about 50 s of passes.
set(BREVON_ARM64_CASES_LEFT_OUT_ScriptRandomTest
  ScriptRandom.GeneratedAndMutatedScriptsRegisterAndUnregisterCleanlyFirstThousand
  ScriptRandom.GeneratedAndMutatedScriptsRegisterAndUnregisterCleanlySecondThousand
  ScriptRandom.GeneratedAndMutatedScriptsRegisterAndUnregisterCleanlyThirdThousand)
# These cases take the test's DLL to be an x64 one (an ARM64 DLL is the foreign
# machine there): on ARM64 the DLL under test is native.
set(BREVON_ARM64_CASES_LEFT_OUT_FxHostDoctorTest "*/FxHostDoctor.NamesEachBrokenLink/*ARM64*")
# The driver store's model runs in a fresh x64 prefix of its own
# (tests/CMakeLists.txt), which the emulated ARM64 Wine does not make; its
# ARM64 case installs the ARM64 section there.
set(BREVON_ARM64_CASES_LEFT_OUT_DriverStoreSystemTest "DriverStore.*")
# Wine's ARM64 setupapi copies an ARM64 install's files from the plain
# [SourceDisksFiles] (amd64\), where Windows reads [SourceDisksFiles.arm64]
# first (measured: it installed the x64 file, which then would not load).
# The ARM64 install is checked against the documented reading by check-inf's
# layout rule and DriverStore.TheArm64InstallNamesTheArm64FileUnderWine.
set(BREVON_ARM64_CASES_LEFT_OUT_GuideInfSystemTest
  GuideInf.InstallingItRegistersTheDllInTheDriverStoreAndNamesThePageTheHostOpens)
