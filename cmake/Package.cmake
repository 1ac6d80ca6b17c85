# What a user downloads: `cmake --install` puts the DLL (its type library is
# inside it), regscript, the host and the documents into one folder, and
# `cpack` in the build tree zips the same folder.
#   bin/BrevonUI.dll, bin/regscript.exe, bin/BrevonFxHost.exe
#   README.md, docs/guide.md, docs/page.png
#   driver/brevonfx.inf, the guide's INF, beside the DLL's registry scripts
#   (driver/BrevonUI.rgs, driver/BrevonAPOPropPage.rgs) that its examples use
# The default prefix is build/install: a Windows package staged on this
# machine, never a folder of the machine itself (--prefix picks another).
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX ${CMAKE_BINARY_DIR}/install CACHE PATH "Where cmake --install puts the package" FORCE)
endif()

install(TARGETS BrevonUI RUNTIME DESTINATION bin)
install(TARGETS regscript BrevonFxHost RUNTIME DESTINATION bin)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION .)
install(FILES ${CMAKE_SOURCE_DIR}/docs/guide.md ${CMAKE_SOURCE_DIR}/docs/page.png DESTINATION docs)
install(FILES ${CMAKE_SOURCE_DIR}/driver/brevonfx.inf ${CMAKE_SOURCE_DIR}/resources/BrevonUI.rgs
  ${CMAKE_SOURCE_DIR}/resources/BrevonAPOPropPage.rgs DESTINATION driver)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME BrevonUI)
set(CPACK_PACKAGE_VENDOR Brevon)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Effects property page for the Windows Sound control panel")
set(CPACK_PACKAGE_FILE_NAME BrevonUI-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
