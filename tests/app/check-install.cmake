# Installs the build into a scratch prefix and checks that the program, its
# desktop entry and its icons land in the standard folders.
# cmake -DBUILD=<build folder> -DPREFIX=<scratch prefix> -P check-install.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
foreach(f bin/lorvek share/applications/lorvek.desktop share/icons/hicolor/48x48/apps/lorvek.png
          share/icons/hicolor/128x128/apps/lorvek.png share/icons/hicolor/256x256/apps/lorvek.png
          share/icons/hicolor/scalable/apps/lorvek.svg)
  if(NOT EXISTS ${PREFIX}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
file(STRINGS ${PREFIX}/share/applications/lorvek.desktop entry)
foreach(line "Exec=lorvek" "Icon=lorvek" "Name=Lorvek FIFO" "Type=Application")
  if(NOT "${line}" IN_LIST entry)
    message(FATAL_ERROR "lorvek.desktop lacks ${line}")
  endif()
endforeach()
find_program(VALIDATE desktop-file-validate)
if(VALIDATE)
  execute_process(COMMAND ${VALIDATE} ${PREFIX}/share/applications/lorvek.desktop RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0 OR out MATCHES "error")
    message(FATAL_ERROR "desktop-file-validate: ${out}")
  endif()
endif()
file(REMOVE_RECURSE ${PREFIX})
