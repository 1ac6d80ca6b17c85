# Stages the test kit and zips it, run by the kit target as
#   cmake -D KIT_FILES=LIST.cmake -D KIT_FOLDER=DIR -D KIT_ZIP=FILE.zip -P MakeKit.cmake
# LIST.cmake sets kit_files to pairs "PLACE|SOURCE": each SOURCE goes to
# KIT_FOLDER/PLACE, a folder with everything in it. The zip holds the folder
# KIT_FOLDER itself, its files in a fixed order and with a fixed time, so that
# the same build gives the same zip.
include(${KIT_FILES})
file(REMOVE_RECURSE ${KIT_FOLDER})
foreach(pair IN LISTS kit_files)
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 place)
  list(GET pair 1 source)
  if(IS_DIRECTORY ${source})
    file(COPY ${source}/ DESTINATION ${KIT_FOLDER}/${place})
  elseif(place MATCHES "\\.(cmd|txt)$")
    # Text for Windows: cmd reads its labels reliably only with CR LF lines.
    file(READ ${source} text)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    get_filename_component(folder ${KIT_FOLDER}/${place} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    file(WRITE ${KIT_FOLDER}/${place} "${text}")
  else()
    get_filename_component(folder ${KIT_FOLDER}/${place} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    file(COPY_FILE ${source} ${KIT_FOLDER}/${place})
  endif()
endforeach()

get_filename_component(parent ${KIT_FOLDER} DIRECTORY)
get_filename_component(top ${KIT_FOLDER} NAME)
file(GLOB_RECURSE files RELATIVE ${parent} ${KIT_FOLDER}/*)
list(SORT files)
string(REPLACE ";" "\n" listing "${files}")
file(WRITE ${KIT_FOLDER}.files "${listing}\n")
file(REMOVE ${KIT_ZIP})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${KIT_ZIP} --format=zip "--mtime=2000-01-01 00:00:00 UTC"
                  --files-from=${KIT_FOLDER}.files
                WORKING_DIRECTORY ${parent} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "could not zip ${KIT_FOLDER} into ${KIT_ZIP}")
endif()
