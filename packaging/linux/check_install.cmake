# Installs into a scratch prefix and checks that the desktop entry registers the "velmora:"
# scheme handler and starts the installed executable with the link.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed")
endif()
set(entry ${PREFIX}/share/applications/games.velmora.launcher.desktop)
file(READ ${entry} text)
foreach(expected "MimeType=x-scheme-handler/velmora;" "Exec=${PREFIX}/bin/quellmark-launcher %u"
                 "Name=Quellmark Launcher")
  string(FIND "${text}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${entry} lacks \"${expected}\"")
  endif()
endforeach()
foreach(file bin/quellmark-launcher share/icons/hicolor/32x32/apps/games.velmora.launcher.png)
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "${file} was not installed")
  endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})
