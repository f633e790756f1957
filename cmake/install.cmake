# Installation (`cmake --install`), per user under ~/.local (scripts/install.sh) or for a system
# prefix alike. The program and the resources it loads at run time (it finds them beside itself)
# get a folder of their own per version, the layout the updater keeps:
#   <libdir>/zarorarodozevuv-tarvo/<version>/zarorarodozevuv-tarvo
#   <libdir>/zarorarodozevuv-tarvo/<version>/resources/   translations, help, licences, toast icon
#   <bindir>/zarorarodozevuv-tarvo                          a relative link to the program
#   <datadir>/applications/zarorarodozevuv.tarvo.desktop    the sign-in scheme's handler
#   <datadir>/icons/hicolor/<size>/apps/zarorarodozevuv-tarvo.png (and scalable/.svg)
include(GNUInstallDirs)

set(TARVO_PROGRAM_NAME zarorarodozevuv-tarvo)
set(TARVO_INSTALL_VERSION_DIR ${CMAKE_INSTALL_LIBDIR}/${TARVO_PROGRAM_NAME}/${TARVO_PROGRAM_VERSION})
set(TARVO_DESKTOP_FILE ${PROJECT_SOURCE_DIR}/resources/linux/${TARVO_DESKTOP_ENTRY_NAME}.desktop)

install(TARGETS zarorarodozevuv-tarvo RUNTIME DESTINATION ${TARVO_INSTALL_VERSION_DIR})

# What the program reads from its resources folder; the rest of resources/ are sources.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/i18n ${PROJECT_SOURCE_DIR}/resources/help
                  ${PROJECT_SOURCE_DIR}/resources/licenses
        DESTINATION ${TARVO_INSTALL_VERSION_DIR}/resources)
install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/app-256.png DESTINATION ${TARVO_INSTALL_VERSION_DIR}/resources/icons)

# The program icon in the desktop's icon theme, under the name the desktop entry gives.
foreach(sized_icon 48:window-48.png 64:about-64.png 256:app-256.png)
  string(REPLACE ":" ";" sized_icon "${sized_icon}")
  list(GET sized_icon 0 size)
  list(GET sized_icon 1 file)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/${file}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME ${TARVO_PROGRAM_NAME}.png)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/src/app.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${TARVO_PROGRAM_NAME}.svg)

# The command link and the desktop entry depend on the prefix given at install time
# (`cmake --install --prefix`), so they are made then. The entry's Exec names the command by its
# absolute path: ~/.local/bin is not always on the desktop's PATH. DESTDIR stages files without
# changing what they name.
install(CODE "
  set(tarvo_program_name [[${TARVO_PROGRAM_NAME}]])
  set(tarvo_bindir [[${CMAKE_INSTALL_BINDIR}]])
  set(tarvo_version_dir [[${TARVO_INSTALL_VERSION_DIR}]])
  set(tarvo_datadir [[${CMAKE_INSTALL_DATADIR}]])
  set(tarvo_desktop_source [[${TARVO_DESKTOP_FILE}]])
  set(tarvo_app_identifier [[${TARVO_APP_IDENTIFIER}]])
")
install(CODE [[
  function(tarvo_absolute out dir)
    if(IS_ABSOLUTE "${dir}")
      set(${out} "${dir}" PARENT_SCOPE)
    else()
      set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
    endif()
  endfunction()
  function(tarvo_note_installed file)
    message(STATUS "Installing: ${file}")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${file}")
    set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
  endfunction()
  # An argument of a desktop entry's Exec value: quoted when it holds a reserved character, with
  # `"`, `` ` ``, `$` and `\` escaped inside the quotes and "%" doubled; then the key-file escaping
  # of the value (a backslash written twice).
  function(tarvo_desktop_exec_argument out argument)
    if(argument MATCHES "\n")
      message(FATAL_ERROR "A desktop entry cannot start a program whose path holds a line break: ${argument}")
    endif()
    string(REPLACE "%" "%%" value "${argument}")
    if(argument STREQUAL "" OR argument MATCHES "[ \t\"'\\><~|&;$*?#()`]")
      string(REGEX REPLACE "([\"`$\\])" "\\\\\\1" value "${value}")
      set(value "\"${value}\"")
    endif()
    string(REPLACE "\\" "\\\\" value "${value}")
    set(${out} "${value}" PARENT_SCOPE)
  endfunction()

  tarvo_absolute(bindir "${tarvo_bindir}")
  tarvo_absolute(version_dir "${tarvo_version_dir}")
  tarvo_absolute(datadir "${tarvo_datadir}")
  set(command "${bindir}/${tarvo_program_name}")

  # The command: a relative link, so a staged or moved tree stays whole.
  file(RELATIVE_PATH link_target "${bindir}" "${version_dir}/${tarvo_program_name}")
  file(MAKE_DIRECTORY "$ENV{DESTDIR}${bindir}")
  file(REMOVE "$ENV{DESTDIR}${command}")
  file(CREATE_LINK "${link_target}" "$ENV{DESTDIR}${command}" SYMBOLIC)
  tarvo_note_installed("$ENV{DESTDIR}${command}")

  # Replaces the value of the line `key=` of the desktop entry text in `text_variable`; the other lines stay
  # as they are (they hold ";", so the text is not read as a CMake list).
  function(tarvo_set_entry_value text_variable key value)
    string(FIND "${${text_variable}}" "\n${key}=" line_start)
    if(line_start EQUAL -1)
      message(FATAL_ERROR "${tarvo_desktop_source} has no ${key} line")
    endif()
    math(EXPR line_start "${line_start} + 1")
    string(SUBSTRING "${${text_variable}}" 0 ${line_start} before_line)
    string(SUBSTRING "${${text_variable}}" ${line_start} -1 from_line)
    string(FIND "${from_line}" "\n" line_length)
    string(SUBSTRING "${from_line}" ${line_length} -1 after_line)
    set(${text_variable} "${before_line}${key}=${value}${after_line}" PARENT_SCOPE)
  endfunction()

  # The desktop entry with the installed command in its Exec line, and the window class the
  # program's windows carry (its application id), so that the desktop files them under it.
  tarvo_desktop_exec_argument(exec_command "${command}")
  file(READ "${tarvo_desktop_source}" entry)
  tarvo_set_entry_value(entry Exec "${exec_command} %u")
  tarvo_set_entry_value(entry StartupWMClass "${tarvo_app_identifier}")
  get_filename_component(entry_name "${tarvo_desktop_source}" NAME)
  set(entry_file "$ENV{DESTDIR}${datadir}/applications/${entry_name}")
  file(WRITE "${entry_file}" "${entry}")
  tarvo_note_installed("${entry_file}")
]])
