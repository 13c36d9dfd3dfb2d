# The board's typefaces. scripts/setup-npm.sh installs the npm packages into board/fonts/node_modules;
# at build time convert.py turns them into TrueType files, which are compiled into the program as Qt
# resources under ":/fonts/". Nothing binary is kept in the repository.

set(tolvane_fonts_dir ${CMAKE_CURRENT_LIST_DIR})
set(tolvane_fonts_modules ${tolvane_fonts_dir}/node_modules)
set(tolvane_fonts_out ${CMAKE_CURRENT_BINARY_DIR}/fonts)

if(NOT EXISTS ${tolvane_fonts_modules}/.installed-lock)
  message(FATAL_ERROR "The board's fonts are not installed: run scripts/setup.sh (or scripts/setup-npm.sh).")
endif()

# Debian's own interpreter carries python3-fonttools and python3-brotli; another python3 earlier on PATH
# (a version manager's) usually does not, so each candidate is asked whether it can load them.
if(NOT TOLVANE_FONTS_PYTHON)
  foreach(candidate /usr/bin/python3 python3)
    find_program(tolvane_python_candidate NAMES ${candidate} NO_CACHE)
    if(tolvane_python_candidate)
      execute_process(COMMAND ${tolvane_python_candidate} -c "import fontTools, brotli"
        RESULT_VARIABLE tolvane_python_ok OUTPUT_QUIET ERROR_QUIET)
      if(tolvane_python_ok EQUAL 0)
        set(TOLVANE_FONTS_PYTHON ${tolvane_python_candidate} CACHE FILEPATH "python3 with fontTools and brotli")
        break()
      endif()
    endif()
    unset(tolvane_python_candidate)
  endforeach()
endif()
if(NOT TOLVANE_FONTS_PYTHON)
  message(FATAL_ERROR "No python3 with fontTools and brotli: install python3-fonttools and python3-brotli (scripts/setup.sh).")
endif()

execute_process(COMMAND ${TOLVANE_FONTS_PYTHON} ${tolvane_fonts_dir}/convert.py --list
  OUTPUT_VARIABLE tolvane_fonts_names OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(tolvane_fonts_files)
foreach(name ${tolvane_fonts_names})
  list(APPEND tolvane_fonts_files ${tolvane_fonts_out}/${name})
endforeach()

add_custom_command(
  OUTPUT ${tolvane_fonts_files}
  COMMAND ${TOLVANE_FONTS_PYTHON} ${tolvane_fonts_dir}/convert.py ${tolvane_fonts_modules} ${tolvane_fonts_out}
  DEPENDS ${tolvane_fonts_dir}/convert.py ${tolvane_fonts_dir}/package-lock.json ${tolvane_fonts_modules}/.installed-lock
  COMMENT "Converting the board's fonts"
  VERBATIM)

# The icon font, "Tolvane Icons", drawn from the icons' own SVG drawings (board/src/widgets/icon_shapes.cpp):
# a small program prints them and icon_font.py turns them into glyphs.
add_executable(tolvane_icon_svgs ${tolvane_fonts_dir}/icon_svgs.cpp
  ${tolvane_fonts_dir}/../src/widgets/icon_shapes.cpp)
target_include_directories(tolvane_icon_svgs PRIVATE ${tolvane_fonts_dir}/../src)
set(tolvane_icon_font ${tolvane_fonts_out}/TolvaneIcons-Regular.ttf)
add_custom_command(
  OUTPUT ${tolvane_icon_font}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${tolvane_fonts_out}
  COMMAND tolvane_icon_svgs ${CMAKE_CURRENT_BINARY_DIR}/icon_svgs.txt
  COMMAND ${TOLVANE_FONTS_PYTHON} ${tolvane_fonts_dir}/icon_font.py ${CMAKE_CURRENT_BINARY_DIR}/icon_svgs.txt
    ${tolvane_icon_font}
  DEPENDS tolvane_icon_svgs ${tolvane_fonts_dir}/icon_font.py
  COMMENT "Drawing the icon font"
  VERBATIM)
list(APPEND tolvane_fonts_files ${tolvane_icon_font})

# Adds the converted fonts to a target as the resources ":/fonts/<file>".
function(tolvane_add_fonts target)
  set_source_files_properties(${tolvane_fonts_files} PROPERTIES GENERATED TRUE)
  qt_add_resources(${target} tolvane_fonts
    PREFIX "/fonts"
    BASE ${tolvane_fonts_out}
    FILES ${tolvane_fonts_files})
endfunction()
