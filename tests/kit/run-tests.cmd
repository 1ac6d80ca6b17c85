@echo off
rem Runs every test program of this kit on this machine, one after the other,
rem and writes each one's JUnit XML report and output into results\.
rem   run-tests.cmd
rem Runs without administrator rights: the tests use scratch keys under
rem HKEY_CURRENT_USER and per-user classes. The few that change the machine's
rem own registry are skipped then, with the reason; from an elevated prompt
rem they run too. Exits with 1 when any program fails.
setlocal EnableExtensions EnableDelayedExpansion
cd /d "%~dp0"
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

for %%p in (tests\*Test.exe) do call :run_gtest %%~np
call :run_fuzz

echo run-tests: started %started%, ended %time%; reports and output in %results%
echo programs: %passed% passed, %failed% failed, %skipped% skipped
if %failed% gtr 0 exit /b 1
exit /b 0

rem One GoogleTest program, whole, with its XML report.
:run_gtest
set "name=%~1"
set "filter="
set "note="
if "%name:~-10%"=="SystemTest" if %admin%==0 (
  echo SKIP  %name%: needs administrator rights: it registers the DLL into the machine's registry and removes it again
  set /a skipped+=1
  goto :eof
)
if "%name%"=="RegscriptToolTest" if %admin%==0 (
  set "filter=--gtest_filter=-RegscriptTool.RegisterThenUnregisterRoundTripsInThePrefix:RegscriptTool.RegisterFailsWithTheEnginesHresult"
  set "note=; 2 cases skipped: they register into the machine's registry, which needs administrator rights"
)
"tests\%name%.exe" %filter% "--gtest_output=xml:%results%\%name%.xml" >"%results%\%name%.log" 2>&1
set code=%errorlevel%
set "cases="
rem GoogleTest's closing "[==========] N tests from M test suites ran."
for /f "usebackq tokens=1,2,3" %%a in ("%results%\%name%.log") do (
  if "%%a"=="[==========]" if not "%%b"=="Running" set "cases=%%b %%c"
)
if "%cases%"=="" set "cases=no summary"
if %code%==0 (
  echo PASS  %name% ^(%cases%%note%^)
  set /a passed+=1
) else (
  echo FAIL  %name% ^(exit code %code%, %cases%; see results\%name%.log^)
  set /a failed+=1
)
goto :eof

rem The registry script fuzzer, for the short, repeatable count the suite runs.
:run_fuzz
set "name=ScriptFuzz"
"tools\ScriptFuzz.exe" --count 600 --seed 8 --fresh --work "%results%\fuzz" --corpus "%~dp0tests\data\fuzz\corpus" --corpus "%~dp0tests\data\resources" --corpus "%~dp0tests\data\tests\resources" >"%results%\%name%.log" 2>&1
set code=%errorlevel%
if %code%==0 (
  echo PASS  %name% ^(600 inputs^)
  set /a passed+=1
) else (
  echo FAIL  %name% ^(exit code %code%; see results\%name%.log^)
  set /a failed+=1
)
goto :eof
