@echo off
rem Runs every test program of this kit on this machine, one after the other,
rem and writes each one's JUnit XML report and output into results\.
rem   run-tests.cmd [/quick] [/limit SECONDS]
rem /quick runs every 16th case of each program (GoogleTest's shard 0 of 16)
rem and a short fuzz round: it shows that each program starts and finds its
rem files here; the whole run is the one that tests the DLL.
rem /limit gives each program SECONDS (default 600); one that takes longer is
rem ended, counted failed ("timed out"), and the run goes on.
rem Runs without administrator rights: the tests use scratch keys under
rem HKEY_CURRENT_USER and per-user classes. The few that change the machine's
rem own registry are skipped then, with the reason; from an elevated prompt
rem they run too. Cases named ...UnderWine rely on what only Wine allows and
rem are left out (tests\wine-only.txt names them). Exits with 1 when any
rem program fails, 2 for a bad option.
setlocal EnableExtensions EnableDelayedExpansion
cd /d "%~dp0"
set quick=0
set limit=600
:read_options
if "%~1"=="" goto :options_read
if /i "%~1"=="/quick" (
  set quick=1
  shift
  goto :read_options
)
if /i "%~1"=="/limit" (
  if "%~2"=="" goto :bad_option
  set /a "seconds=%~2" 2>nul
  if not "!seconds!"=="%~2" goto :bad_option
  if !seconds! lss 1 goto :bad_option
  set limit=!seconds!
  shift
  shift
  goto :read_options
)
:bad_option
echo run-tests: bad option %1 %2 (run-tests.cmd [/quick] [/limit SECONDS], SECONDS from 1)
exit /b 2
:options_read

set "results=%~dp0results"
if exist "%results%" rd /s /q "%results%"
mkdir "%results%"
if not exist "%results%" (
  echo run-tests: cannot make the folder %results%
  exit /b 1
)
set passed=0
set failed=0
set skipped=0
set started=%time%
set GTEST_TOTAL_SHARDS=
set GTEST_SHARD_INDEX=
set fuzz_count=600
if %quick%==1 (
  set GTEST_TOTAL_SHARDS=16
  set GTEST_SHARD_INDEX=0
  set fuzz_count=60
  echo run-tests: quick run: every 16th case of each program, !fuzz_count! fuzz inputs
)

rem Administrator rights, as the tests need them: can this process write the
rem machine's part of the registry?
set admin=0
set "probe=HKLM\SOFTWARE\BrevonUI test kit probe"
reg add "%probe%" /f >nul 2>&1
if not errorlevel 1 (
  set admin=1
  reg delete "%probe%" /f >nul 2>&1
)
if %admin%==1 (
  echo run-tests: with administrator rights: every program runs
) else (
  echo run-tests: without administrator rights: the programs that register into the machine's registry are skipped
)
rem The cases of RegscriptToolTest that register into the machine's registry.
set "admin_cases=RegscriptTool.RegisterThenUnregisterRoundTripsInThePrefix:RegscriptTool.RegisterFailsWithTheEnginesHresult"

for %%p in (tests\*Test.exe) do call :run_gtest %%~np
call :run_fuzz

echo run-tests: started %started%, ended %time%; reports and output in %results%
echo programs: %passed% passed, %failed% failed, %skipped% skipped
if %failed% gtr 0 exit /b 1
exit /b 0

rem One GoogleTest program with its XML report, within the time limit.
:run_gtest
set "name=%~1"
set "left_out=*UnderWine:*UnderWine/*"
set "note="
if "%name:~-10%"=="SystemTest" if %admin%==0 (
  echo SKIP  %name%: needs administrator rights: it registers the DLL into the machine's registry and removes it again
  set /a skipped+=1
  goto :eof
)
if "%name%"=="RegscriptToolTest" if %admin%==0 (
  set "left_out=%admin_cases%:!left_out!"
  set "note=; 2 cases skipped: they register into the machine's registry, which needs administrator rights"
)
set wine_only=0
for /f "usebackq tokens=1" %%a in ("tests\wine-only.txt") do if "%%a"=="%name%" set /a wine_only+=1
if %wine_only% gtr 0 set "note=!note!; %wine_only% cases left out that only Wine allows"
"tools\TimeLimit.exe" %limit% "tests\%name%.exe" "--gtest_filter=-%left_out%" "--gtest_output=xml:%results%\%name%.xml" >"%results%\%name%.log" 2>&1
set code=%errorlevel%
set "cases="
rem GoogleTest's closing "[==========] N tests from M test suites ran."
for /f "usebackq tokens=1,2,3" %%a in ("%results%\%name%.log") do (
  if "%%a"=="[==========]" if not "%%b"=="Running" set "cases=%%b %%c"
)
if "%cases%"=="" set "cases=no summary"
rem An exit code of 0 is not a pass by itself: code under test may end the
rem process with 0 after a failure was printed, or before the summary.
set "verdict="
if %code%==0 if "%cases%"=="no summary" set "verdict=it ended before GoogleTest's summary"
if %code%==0 for /f "usebackq tokens=1,2,3" %%a in ("%results%\%name%.log") do (
  if "%%a"=="[" if "%%b"=="FAILED" if "%%c"=="]" set "verdict=it printed a failure"
)
if defined verdict (
  echo FAIL  %name% ^(exit code 0, but !verdict!, %cases%; see results\%name%.log^)
  set /a failed+=1
  goto :eof
)
if %code%==0 (
  echo PASS  %name% ^(%cases%%note%^)
  set /a passed+=1
) else if %code%==1460 (
  echo FAIL  %name% ^(timed out after %limit% s and ended, %cases%; see results\%name%.log^)
  set /a failed+=1
) else (
  echo FAIL  %name% ^(exit code %code%, %cases%; see results\%name%.log^)
  set /a failed+=1
)
goto :eof

rem The registry script fuzzer, for a short, repeatable count.
:run_fuzz
set "name=ScriptFuzz"
"tools\TimeLimit.exe" %limit% "tools\ScriptFuzz.exe" --count %fuzz_count% --seed 8 --fresh --work "%results%\fuzz" --corpus "%~dp0tests\data\fuzz\corpus" --corpus "%~dp0tests\data\resources" --corpus "%~dp0tests\data\tests\resources" >"%results%\%name%.log" 2>&1
set code=%errorlevel%
if %code%==0 (
  echo PASS  %name% ^(%fuzz_count% inputs^)
  set /a passed+=1
) else if %code%==1460 (
  echo FAIL  %name% ^(timed out after %limit% s and ended; see results\%name%.log^)
  set /a failed+=1
) else (
  echo FAIL  %name% ^(exit code %code%; see results\%name%.log^)
  set /a failed+=1
)
goto :eof
