# The window's own icon: packaging/icons' SVG drawn once at 64 pixels, as PNG bytes in a header in the
# build tree. Taking the icon from these bytes spares the start the icon theme's lookup, which is the
# same picture (the installed hicolor icons are drawn from the same SVG) and costs about 1 MiB of
# the window's memory (bench/host). Editing the SVG reconfigures and regenerates the header.
#
#   ilvara_window_icon_header(target)   adds the header's directory to target's include path

set(ILVARA_WINDOW_ICON_SVG ${PROJECT_SOURCE_DIR}/packaging/icons/ru.ilvara.control.svg)
set(ILVARA_WINDOW_ICON_SIZE 64)

function(ilvara_window_icon_header target)
  find_program(RSVG_CONVERT rsvg-convert REQUIRED)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ILVARA_WINDOW_ICON_SVG})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/window_icon)
  file(MAKE_DIRECTORY ${dir})
  execute_process(COMMAND ${RSVG_CONVERT} -w ${ILVARA_WINDOW_ICON_SIZE} -h ${ILVARA_WINDOW_ICON_SIZE}
                          -o ${dir}/window_icon.png ${ILVARA_WINDOW_ICON_SVG}
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot draw the window icon from ${ILVARA_WINDOW_ICON_SVG}")
  endif()
  file(READ ${dir}/window_icon.png hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n  " bytes "${bytes}")
  file(CONFIGURE OUTPUT ${dir}/window_icon.h @ONLY CONTENT [[// Generated from packaging/icons by cmake/WindowIcon.cmake: edit the SVG, not this file.
#pragma once

namespace ilvara::host {

// The window icon as a PNG file.
inline constexpr unsigned char kWindowIconPng[] = {
  @bytes@
};

}  // namespace ilvara::host
]])
  target_include_directories(${target} PRIVATE ${dir})
endfunction()
