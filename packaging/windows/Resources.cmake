# tess_windows_resources(TARGET DESCRIPTION [ICON]): gives a Windows program its version, its manifest
# (Windows 10, per-monitor DPI awareness, no administrator rights) and, with ICON, the window's icon
# made from packaging/tessarine-utilities.svg.
function(tess_windows_resources target description)
  set(TESS_PROGRAM ${target})
  set(TESS_DESCRIPTION ${description})
  set(TESS_MANIFEST ${CMAKE_SOURCE_DIR}/packaging/windows/program.manifest)
  set(TESS_ICON_LINE "")
  if(ARGN)
    set(icon ${CMAKE_CURRENT_BINARY_DIR}/${target}.ico)
    add_custom_command(OUTPUT ${icon}
      COMMAND convert -background none ${CMAKE_SOURCE_DIR}/packaging/tessarine-utilities.svg
              -define icon:auto-resize=256,64,48,32,16 ${icon}
      DEPENDS ${CMAKE_SOURCE_DIR}/packaging/tessarine-utilities.svg VERBATIM)
    set(TESS_ICON_LINE "1 ICON \"${icon}\"")
  endif()
  configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/program.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${target}.rc PROPERTIES OBJECT_DEPENDS "${icon};${TESS_MANIFEST}")
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc ${icon})
endfunction()
