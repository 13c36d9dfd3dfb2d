# The TextMate grammars the board colours source with. scripts/setup-npm.sh installs the pinned
# tm-grammars package into board/grammars/node_modules; at build time embed.py copies the chosen grammars
# with their licence notices into the build tree (grammars/, NOTICE beside them) and generates the source
# that compiles them into the board's library. No grammar is kept in the repository.
#
# The names are the package's file names; the table of file names and language words that pick one is
# board/src/highlight/languages.cpp. cpp-macro and regexp are not languages of their own: the C++ and
# Python grammars include them.

set(tolvane_grammars_dir ${CMAKE_CURRENT_LIST_DIR})
set(tolvane_grammars_modules ${tolvane_grammars_dir}/node_modules)
set(tolvane_grammars_out ${CMAKE_CURRENT_BINARY_DIR}/grammars)
set(tolvane_grammars_source ${CMAKE_CURRENT_BINARY_DIR}/grammars.cpp)
set(TOLVANE_GRAMMARS
  c cmake cpp cpp-macro csharp css diff docker go html ini java javascript json jsx kotlin lua make markdown
  php python regexp ruby rust scss shellscript sql swift tsx typescript xml)

if(NOT EXISTS ${tolvane_grammars_modules}/.installed-lock)
  message(FATAL_ERROR "The board's grammars are not installed: run scripts/setup.sh (or scripts/setup-npm.sh).")
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(tolvane_grammars_files)
foreach(name ${TOLVANE_GRAMMARS})
  list(APPEND tolvane_grammars_files ${tolvane_grammars_out}/${name}.json)
endforeach()

add_custom_command(
  OUTPUT ${tolvane_grammars_source} ${tolvane_grammars_files} ${tolvane_grammars_out}/NOTICE
  COMMAND ${Python3_EXECUTABLE} ${tolvane_grammars_dir}/embed.py ${tolvane_grammars_modules} ${tolvane_grammars_out}
    ${tolvane_grammars_source} ${TOLVANE_GRAMMARS}
  DEPENDS ${tolvane_grammars_dir}/embed.py ${tolvane_grammars_dir}/package-lock.json
    ${tolvane_grammars_modules}/.installed-lock ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Copying the board's grammars"
  VERBATIM)
set_source_files_properties(${tolvane_grammars_source} PROPERTIES OBJECT_DEPENDS "${tolvane_grammars_files}")

# Adds the grammars to a target. The engine is compiled optimised in every build: it colours files on the
# UI thread's behalf, and an unoptimised one takes several times as long.
function(tolvane_add_grammars target)
  target_sources(${target} PRIVATE ${tolvane_grammars_source})
  set_source_files_properties(${tolvane_grammars_dir}/../src/highlight/textmate.cpp
    ${tolvane_grammars_dir}/../src/highlight/highlight.cpp
    TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS "-O2")
endfunction()
