# What a user downloads: `cmake --install` puts the driver package folder, the
# tools and the documents into one folder, and `cpack` in the build tree zips
# the same folder.
#   driver/brevonfx.inf, driver/amd64/BrevonUI.dll, driver/arm64/BrevonUI.dll:
#     the driver package as its INF names its files, for Inf2Cat as it is (the
#     DLL's type library is inside it), beside the DLL's registry scripts
#     (driver/BrevonUI.rgs, driver/BrevonAPOPropPage.rgs) that the guide's
#     examples use
#   bin/regscript.exe, bin/BrevonFxHost.exe, and the same for ARM64 in bin/arm64
#   test-machine/brevonui-remove.inf, the COM registration's removal for test
#     machines (not a universal INF, so outside the driver package)
#   README.md, and in docs/ the guide, the pages the README links and the page's picture
# The ARM64 files come from the ARM64 build (build-arm64, ./brevon test --arm64).
# Without it the package is x64 only: the install says so, and the zip is
# named BrevonUI-VERSION-win64-x64-only.zip instead of BrevonUI-VERSION-win64.zip.
# The default prefix is build/install: a Windows package staged on this
# machine, never a folder of the machine itself (--prefix picks another).
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "ARM64")
  # The x64 tree makes the package, with this tree's files in it.
  install(CODE "message(FATAL_ERROR \"The package is made from the x64 build (cmake --install build), \"
    \"which takes the ARM64 files from ${CMAKE_BINARY_DIR}.\")")
  return()
endif()

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX ${CMAKE_BINARY_DIR}/install CACHE PATH "Where cmake --install puts the package" FORCE)
endif()

install(FILES ${CMAKE_SOURCE_DIR}/driver/brevonfx.inf ${CMAKE_SOURCE_DIR}/resources/BrevonUI.rgs
  ${CMAKE_SOURCE_DIR}/resources/BrevonAPOPropPage.rgs DESTINATION driver)
install(TARGETS BrevonUI RUNTIME DESTINATION driver/amd64)
install(TARGETS regscript BrevonFxHost RUNTIME DESTINATION bin)

# The ARM64 build's DLL, regscript and host, all three or none: a package with
# only some of them would pass for a whole one.
set(BREVON_ARM64_BUILD_DIR ${CMAKE_SOURCE_DIR}/build-arm64 CACHE PATH
  "The ARM64 build whose BrevonUI.dll, regscript.exe and BrevonFxHost.exe the package carries")
# cmake -D BREVON_ARM64_BUILD_DIR=DIR -P cmake_install.cmake takes another.
install(CODE "
  if(NOT DEFINED BREVON_ARM64_BUILD_DIR)
    set(BREVON_ARM64_BUILD_DIR \"${BREVON_ARM64_BUILD_DIR}\")
  endif()
  set(files \"BrevonUI.dll|driver/arm64\" \"tools/regscript.exe|bin/arm64\" \"tools/BrevonFxHost.exe|bin/arm64\")
  set(found)
  set(missing)
  foreach(pair IN LISTS files)
    string(REGEX REPLACE \"[|].*\" \"\" file \"\${pair}\")
    if(EXISTS \"\${BREVON_ARM64_BUILD_DIR}/\${file}\")
      list(APPEND found \"\${pair}\")
    else()
      list(APPEND missing \"\${file}\")
    endif()
  endforeach()
  if(NOT found)
    message(WARNING \"This package is for x64 only: there is no ARM64 build in \${BREVON_ARM64_BUILD_DIR} \"
      \"(cmake --workflow --preset arm64 makes it). The INF's ARM64 section names driver/arm64/BrevonUI.dll, \"
      \"which this package lacks.\")
  elseif(missing)
    message(FATAL_ERROR \"The ARM64 build in \${BREVON_ARM64_BUILD_DIR} is incomplete, it lacks \${missing}: \"
      \"build it whole (cmake --build build-arm64), or remove it for an x64-only package.\")
  else()
    foreach(pair IN LISTS found)
      string(REGEX REPLACE \"[|].*\" \"\" file \"\${pair}\")
      string(REGEX REPLACE \".*[|]\" \"\" place \"\${pair}\")
      file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/\${place}\" TYPE FILE
        FILES \"\${BREVON_ARM64_BUILD_DIR}/\${file}\")
    endforeach()
  endif()")

install(FILES ${CMAKE_SOURCE_DIR}/driver/test-machine/brevonui-remove.inf DESTINATION test-machine)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION .)
install(FILES ${CMAKE_SOURCE_DIR}/docs/guide.md ${CMAKE_SOURCE_DIR}/docs/building.md ${CMAKE_SOURCE_DIR}/docs/arm64.md
  ${CMAKE_SOURCE_DIR}/docs/testing.md ${CMAKE_SOURCE_DIR}/docs/bench.md ${CMAKE_SOURCE_DIR}/docs/tools.md
  ${CMAKE_SOURCE_DIR}/docs/page.png DESTINATION docs)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME BrevonUI)
set(CPACK_PACKAGE_VENDOR Brevon)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Effects property page for the Windows Sound control panel")
set(CPACK_PACKAGE_FILE_NAME BrevonUI-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_SOURCE_GENERATOR "")
# The zip's name is settled when cpack runs, as the install's ARM64 files are.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackPackageName.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE}
  "if(NOT EXISTS \"${BREVON_ARM64_BUILD_DIR}/BrevonUI.dll\")\n"
  "  set(CPACK_PACKAGE_FILE_NAME BrevonUI-${PROJECT_VERSION}-win64-x64-only)\n"
  "endif()\n")
include(CPack)
