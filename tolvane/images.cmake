# Resource images, built into an `images` folder next to the program so that
# the build tree runs as it is. Sets TOLVANE_IMAGE_DIR, TOLVANE_IMAGE_FILES,
# TOLVANE_ICON_SVG and the target `tolvane_images`.

find_program(RSVG_CONVERT_EXECUTABLE rsvg-convert REQUIRED)
find_program(IMAGEMAGICK_CONVERT_EXECUTABLE convert REQUIRED)
set(TOLVANE_TANGO_ICON_DIR /usr/share/icons/Tango/32x32 CACHE PATH
    "32x32 folder of the Tango icon theme (toolbar bitmaps)")

set(TOLVANE_IMAGE_DIR ${CMAKE_CURRENT_BINARY_DIR}/images)
set(TOLVANE_ICON_SVG ${PROJECT_SOURCE_DIR}/images/tolvane-icon.svg)
set(_icon_work ${CMAKE_CURRENT_BINARY_DIR}/icon-sizes)
set(TOLVANE_IMAGE_FILES)

# The program icon, rendered from our SVG: 32 and 64 for the window and about
# box, plus 16 and 48 for the multi-size .ico.
set(_ico_sizes)
foreach(size 16 32 48 64)
  if(size EQUAL 32 OR size EQUAL 64)
    set(_png ${TOLVANE_IMAGE_DIR}/zelmaro-firmware-icon-${size}x${size}.png)
    list(APPEND TOLVANE_IMAGE_FILES ${_png})
  else()
    set(_png ${_icon_work}/icon-${size}.png)
  endif()
  get_filename_component(_dir ${_png} DIRECTORY)
  add_custom_command(
    OUTPUT ${_png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_dir}
    COMMAND ${RSVG_CONVERT_EXECUTABLE} -w ${size} -h ${size} ${TOLVANE_ICON_SVG} -o ${_png}
    DEPENDS ${TOLVANE_ICON_SVG}
    COMMENT "Rendering the ${size}x${size} program icon"
    VERBATIM)
  list(APPEND _ico_sizes ${_png})
endforeach()

set(_ico ${TOLVANE_IMAGE_DIR}/zelmaro-firmware.ico)
add_custom_command(
  OUTPUT ${_ico}
  COMMAND ${IMAGEMAGICK_CONVERT_EXECUTABLE} ${_ico_sizes} ${_ico}
  DEPENDS ${_ico_sizes}
  COMMENT "Building the program icon zelmaro-firmware.ico"
  VERBATIM)
list(APPEND TOLVANE_IMAGE_FILES ${_ico})

# Toolbar bitmaps from the Tango theme (public domain, see images/README).
foreach(tango actions/view-refresh.png actions/go-up.png apps/help-browser.png
              actions/process-stop.png categories/preferences-system.png)
  get_filename_component(_name ${tango} NAME)
  set(_out ${TOLVANE_IMAGE_DIR}/${_name})
  add_custom_command(
    OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TOLVANE_IMAGE_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy ${TOLVANE_TANGO_ICON_DIR}/${tango} ${_out}
    DEPENDS ${TOLVANE_TANGO_ICON_DIR}/${tango}
    COMMENT "Copying the Tango toolbar bitmap ${_name}"
    VERBATIM)
  list(APPEND TOLVANE_IMAGE_FILES ${_out})
endforeach()

add_custom_target(tolvane_images ALL DEPENDS ${TOLVANE_IMAGE_FILES})
