# The program's images: SVG sources in this folder, PNGs drawn from them at build time and built
# into murvik_widgets as resources named by their alias (":/PNG_RUN1", ":/TITLE_BAR", ...).
find_program(RSVG_CONVERT rsvg-convert)
if(NOT RSVG_CONVERT OR NOT EXISTS "${RSVG_CONVERT}")
  message(FATAL_ERROR "rsvg-convert was not found (RSVG_CONVERT=${RSVG_CONVERT}); it draws the program's images from their SVG sources. "
                      "Install it (Debian: apt-get install librsvg2-bin, or run scripts/bootstrap.sh) "
                      "or set RSVG_CONVERT to its path.")
endif()

set(MURVIK_IMAGE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(MURVIK_IMAGE_OUT ${CMAKE_CURRENT_BINARY_DIR}/images)
file(MAKE_DIRECTORY ${MURVIK_IMAGE_OUT})

# name width height
set(MURVIK_IMAGES TITLE_BAR 256 38 TREE_GROUP 16 16 TREE_MODULE 16 16 TREE_DEVICE 16 16 TRAY 32 32 APP_ICON 256 256
                  ICON_OK 16 16 ICON_CANCEL 16 16)
foreach(set PNG_RUN PNG_STOP PNG_SET PNG_GAUGE PNG_CLOSE)
  foreach(state 1 2 3)
    list(APPEND MURVIK_IMAGES ${set}${state} 34 34)
  endforeach()
endforeach()

set(MURVIK_IMAGE_PNGS)
list(LENGTH MURVIK_IMAGES count)
math(EXPR last "${count} - 1")
foreach(i RANGE 0 ${last} 3)
  math(EXPR wi "${i} + 1")
  math(EXPR hi "${i} + 2")
  list(GET MURVIK_IMAGES ${i} name)
  list(GET MURVIK_IMAGES ${wi} width)
  list(GET MURVIK_IMAGES ${hi} height)
  set(svg ${MURVIK_IMAGE_DIR}/${name}.svg)
  set(png ${MURVIK_IMAGE_OUT}/${name}.png)
  add_custom_command(
    OUTPUT ${png}
    COMMAND ${RSVG_CONVERT} --width ${width} --height ${height} --format png --output ${png} ${svg}
    DEPENDS ${svg}
    COMMENT "Drawing ${name}.png"
    VERBATIM)
  set_source_files_properties(${png} PROPERTIES GENERATED TRUE QT_RESOURCE_ALIAS ${name})
  list(APPEND MURVIK_IMAGE_PNGS ${png})
endforeach()

# The target form sets up the resource's registration for a static library as well, so a program
# that links murvik_widgets sees the images without Q_INIT_RESOURCE.
qt_add_resources(murvik_widgets murvik_images PREFIX "/" FILES ${MURVIK_IMAGE_PNGS})
