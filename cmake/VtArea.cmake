# Helpers that turn a folder of the source tree into libraries and test programs.
#
# vt_area(NAME <name> [DEPS <libs>...] [GUI_DEPS <libs>...])
#   vt_<name>      every *.cpp of the folder outside gui/: GUI-free code (wx base only)
#   vt_<name>_gui  every *.cpp under gui/: windows and dialogs (links the wx GUI libraries)
# Files named *_main.cpp belong to executables and are left out of both.

function(vt_use_common_settings target)
  target_link_libraries(${target} PUBLIC vt_build_flags)
  target_precompile_headers(${target} REUSE_FROM vt_pch)
endfunction()

function(vt_use_gui_settings target)
  target_link_libraries(${target} PUBLIC vt_build_flags vt::wxgui)
  target_precompile_headers(${target} REUSE_FROM vt_pch_gui)
endfunction()

# Test-only code: cheaper optimisation and a precompiled header with GoogleTest (see VtDeps.cmake).
# The optimisation is private: benchmarks that link test support keep the release flags.
# Test programs also compile as one unity unit each (VT_TEST_UNITY_BATCH_SIZE): every unit that
# uses the test header pays some seconds for the templates GoogleTest, Poco and wx instantiate,
# whatever it holds, so fewer units cost far less. Helpers in a test file's anonymous namespace
# must not share a name with another file's of the same program; a file whose names do compiles
# on its own (VT_TESTS_OUTSIDE_UNITY in tests/CMakeLists.txt).
function(vt_use_test_settings target)
  target_link_libraries(${target} PUBLIC vt_build_flags PRIVATE vt_test_build_flags)
  target_precompile_headers(${target} REUSE_FROM vt_pch_test)
endfunction()

function(vt_use_gui_test_settings target)
  target_link_libraries(${target} PUBLIC vt_build_flags vt::wxgui PRIVATE vt_test_build_flags)
  target_precompile_headers(${target} REUSE_FROM vt_pch_test_gui)
endfunction()

function(vt_test_unity_batches target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VT_TEST_UNITY_BATCH_SIZE})
  get_target_property(sources ${target} SOURCES)
  foreach(f IN LISTS sources)
    cmake_path(ABSOLUTE_PATH f)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${f})
    if(rel IN_LIST VT_TESTS_OUTSIDE_UNITY)
      set_source_files_properties(${f} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# Unity batches: CMake compiles the target's files in groups of VT_UNITY_BATCH_SIZE, one
# translation unit per group, so the headers they share are parsed and their inline code compiled
# once per group. Names in a file's anonymous namespace and its static functions must therefore
# differ from those of every other file of the same library or program; a file that cannot share
# a unit (it defines macros or includes C headers that do) sets SKIP_UNITY_BUILD_INCLUSION.
# Each library is one unit (0): a unit pays seconds before its first line of its own (loading
# the precompiled header, then compiling the inline code of wx, Poco and the standard library
# that it uses), so one unit per library costs markedly less than groups of eight files, and a
# clash shows in every build.
set(VT_UNITY_BATCH_SIZE 0 CACHE STRING "Files per unity translation unit (0: the whole target)")
set(VT_TEST_UNITY_BATCH_SIZE 0 CACHE STRING "Files per unity unit of test code (0: the whole program)")
function(vt_unity_batches target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VT_UNITY_BATCH_SIZE})
endfunction()

# The libraries `lib` declares it links, among the program's own.
function(vt_declared_deps lib out)
  get_property(all GLOBAL PROPERTY VT_ALL_LIBS)
  get_target_property(type ${lib} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(deps ${lib} INTERFACE_LINK_LIBRARIES)
  else()
    get_target_property(deps ${lib} LINK_LIBRARIES)
  endif()
  set(found)
  foreach(d IN LISTS deps)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" d "${d}")
    if(d IN_LIST all)
      list(APPEND found ${d})
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Links every library of the program, for test and benchmark programs that reach across many
# areas: it names the libraries no other one links, and CMake brings in the rest through their
# declared dependencies, each library once and before those it links. There is no group to
# rescan: a library that uses another it does not declare fails to link.
function(vt_link_all target)
  get_property(all GLOBAL PROPERTY VT_ALL_LIBS)
  set(linked)
  foreach(l IN LISTS all)
    vt_declared_deps(${l} deps)
    list(APPEND linked ${deps})
  endforeach()
  set(top ${all})
  if(linked)
    list(REMOVE_ITEM top ${linked})
  endif()
  target_link_libraries(${target} PRIVATE ${top})
endfunction()

# A GUI-free library of `sources` linking `deps`; header-only (an interface library) when there
# are no sources. Every such library is linked into the program.
function(vt_add_code_library lib sources deps)
  if(sources)
    add_library(${lib} STATIC ${sources})
    vt_use_common_settings(${lib})
    vt_unity_batches(${lib})
    target_link_libraries(${lib} PUBLIC ${deps})
  else()
    add_library(${lib} INTERFACE)
    target_link_libraries(${lib} INTERFACE vt_build_flags ${deps})
  endif()
  set_property(GLOBAL APPEND PROPERTY VT_ALL_LIBS ${lib})
endfunction()

# vt_area_part(NAME <name> FILES <files>... [DEPS <libs>...])
#   vt_<name>: a few named files of the folder as a library of their own, in another layer than
#   the area's: records and small helpers that lower areas use (below the area), or a class that
#   needs something above the area (the settings object). Call it before vt_area(); vt_area leaves
#   these files out of vt_<area>.
function(vt_area_part)
  cmake_parse_arguments(A "" "NAME" "FILES;DEPS" ${ARGN})
  set(sources)
  foreach(f IN LISTS A_FILES)
    if(f MATCHES "\\.cpp$")
      list(APPEND sources ${CMAKE_CURRENT_SOURCE_DIR}/${f})
    endif()
  endforeach()
  vt_add_code_library(vt_${A_NAME} "${sources}" "${A_DEPS}")
  set_property(DIRECTORY APPEND PROPERTY VT_PART_SOURCES ${sources})
  # Its headers too: one without a source of its own belongs to the part, not to the folder's area.
  list(TRANSFORM A_FILES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  set_property(GLOBAL PROPERTY VT_LIB_FILES_vt_${A_NAME} ${A_FILES})
endfunction()

function(vt_area)
  cmake_parse_arguments(A "" "NAME" "DEPS;GUI_DEPS" ${ARGN})
  file(GLOB_RECURSE all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  # A sub-folder with a CMakeLists.txt of its own is another area (app/base below app).
  file(GLOB_RECURSE nested CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  get_property(parts DIRECTORY PROPERTY VT_PART_SOURCES)
  set(core)
  set(gui)
  foreach(f IN LISTS all)
    if(f IN_LIST parts)
      continue()
    endif()
    set(skip FALSE)
    foreach(n IN LISTS nested)
      get_filename_component(nd ${n} DIRECTORY)
      string(FIND "${f}" "${nd}/" at)
      if(at EQUAL 0)
        set(skip TRUE)
      endif()
    endforeach()
    if(skip)
      continue()
    endif()
    file(RELATIVE_PATH rel ${CMAKE_CURRENT_SOURCE_DIR} ${f})
    if(rel MATCHES "_main\\.cpp$")
      continue()
    elseif(rel MATCHES "^gui/")
      list(APPEND gui ${f})
    else()
      list(APPEND core ${f})
    endif()
  endforeach()

  set(lib vt_${A_NAME})
  vt_add_code_library(${lib} "${core}" "${A_DEPS}")
  set_property(GLOBAL PROPERTY VT_LIB_FILES_${lib} ${core})
  set_property(GLOBAL PROPERTY VT_LIB_DIR_${lib} ${CMAKE_CURRENT_SOURCE_DIR})

  if(gui)
    add_library(${lib}_gui STATIC ${gui})
    vt_use_gui_settings(${lib}_gui)
    vt_unity_batches(${lib}_gui)
    target_link_libraries(${lib}_gui PUBLIC ${lib} vt::wxgui ${A_GUI_DEPS})
    set_property(GLOBAL APPEND PROPERTY VT_ALL_LIBS ${lib}_gui)
    set_property(GLOBAL PROPERTY VT_LIB_FILES_${lib}_gui ${gui})
    set_property(GLOBAL PROPERTY VT_LIB_DIR_${lib}_gui ${CMAKE_CURRENT_SOURCE_DIR}/gui)
  endif()
endfunction()

# vt_check_library_cycles()
#   Fails the configuration, naming the libraries, when the project's libraries link each other
#   in a cycle: a lower area must never reach up into a higher one. Writes the declared links to
#   vt_declared_links.txt in the build folder ("lib: dep dep ..." a line), and each library's
#   folder and files to vt_library_files.txt ("lib|folder|file;file..." a line), for the check
#   that each use of another library, by its symbols or by its headers, is declared.
function(vt_check_library_cycles)
  get_property(all GLOBAL PROPERTY VT_ALL_LIBS)
  set(declared "")
  set(files "")
  foreach(l IN LISTS all)
    vt_declared_deps(${l} edges_${l})
    list(JOIN edges_${l} " " line)
    string(APPEND declared "${l}: ${line}\n")
    get_property(dir GLOBAL PROPERTY VT_LIB_DIR_${l})
    get_property(own GLOBAL PROPERTY VT_LIB_FILES_${l})
    string(APPEND files "${l}|${dir}|${own}\n")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/vt_declared_links.txt "${declared}")
  file(WRITE ${CMAKE_BINARY_DIR}/vt_library_files.txt "${files}")
  set(cyclic)
  foreach(start IN LISTS all)
    # Everything reachable from `start`; `start` itself among it means a cycle.
    set(seen)
    set(todo ${edges_${start}})
    while(todo)
      list(POP_FRONT todo n)
      if(n IN_LIST seen)
        continue()
      endif()
      list(APPEND seen ${n})
      list(APPEND todo ${edges_${n}})
    endwhile()
    if(start IN_LIST seen)
      list(APPEND cyclic ${start})
    endif()
  endforeach()
  if(cyclic)
    list(JOIN cyclic ", " names)
    message(FATAL_ERROR "These libraries link each other in a cycle: ${names}. A lower area must "
                        "not link a higher one; move the shared piece into a library below both.")
  endif()
endfunction()

# vt_add_test_program(<target> [NAME <test>] [ARGS <args>...] [LABELS <labels>...]
#                     [TIMEOUT <seconds>] [PROPERTIES <props>...])
#   Registers a test program with CTest as one test (named after the program unless NAME says)
#   that runs the whole program, as a developer runs build/bin/<target>: every case in one
#   process, each with a fresh HOME and environment (tests/support/test_env.h). Only failures are
#   printed, each under the name of its case, and GoogleTest's list of the failed cases ends the
#   output. The XML report of the run goes to Testing/gtest/<test>.xml.
function(vt_add_test_program target)
  cmake_parse_arguments(A "" "NAME;TIMEOUT" "ARGS;LABELS;PROPERTIES" ${ARGN})
  if(NOT A_NAME)
    set(A_NAME ${target})
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 900)
  endif()
  add_test(NAME ${A_NAME}
           COMMAND ${target} --gtest_brief=1 ${A_ARGS}
                   --gtest_output=xml:${CMAKE_BINARY_DIR}/Testing/gtest/${A_NAME}.xml)
  set_tests_properties(${A_NAME} PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${A_TIMEOUT} ${A_PROPERTIES})
  vt_add_sanitizer_environment(${A_NAME})
endfunction()

# vt_program_starts(<target> <programs>...)
#   The programs of this build that a test or benchmark program starts as children (the stand-in
#   llama-server, shell-exit, the program itself) are built before it: a test never runs a missing
#   child, nor one older than its sources. Programs this build does not make are left out.
function(vt_program_starts target)
  foreach(program IN LISTS ARGN)
    if(TARGET ${program})
      add_dependencies(${target} ${program})
    endif()
  endforeach()
endfunction()

# vt_add_sanitizer_environment(<test>)
#   In the sanitizer build, adds its options (VT_SANITIZER_TEST_ENV) to the test's environment.
#   Tests that set more variables append them (set_property(TEST ... APPEND PROPERTY ENVIRONMENT)).
function(vt_add_sanitizer_environment test)
  if(VT_SANITIZER_TEST_ENV)
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT ${VT_SANITIZER_TEST_ENV})
  endif()
endfunction()

# vt_area_tests(<area path> [LIBS <libs>...])
#   <area>_tests      tests/<area>/*.cpp, GUI-free, linked with the area's GUI-free library
#   <area>_gui_tests  tests/<area>/gui/*.cpp, run with a display, linked with every library
# Each program is one CTest test (see vt_add_test_program). Window tests share one display (its
# clipboard and keyboard focus), so the window programs run one at a time.
function(vt_area_tests area)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  string(REPLACE "/" "_" name ${area})
  set(dir ${PROJECT_SOURCE_DIR}/tests/${area})
  file(GLOB core CONFIGURE_DEPENDS ${dir}/*.cpp)
  file(GLOB gui CONFIGURE_DEPENDS ${dir}/gui/*.cpp)
  if(core)
    add_executable(${name}_tests ${core})
    vt_use_test_settings(${name}_tests)
    vt_test_unity_batches(${name}_tests)
    target_link_libraries(${name}_tests PRIVATE vt_${name} ${A_LIBS} vt_test_support vt_test_main)
    vt_add_test_program(${name}_tests LABELS ${name})
  endif()
  if(gui)
    add_executable(${name}_gui_tests ${gui})
    vt_use_gui_test_settings(${name}_gui_tests)
    vt_test_unity_batches(${name}_gui_tests)
    vt_link_all(${name}_gui_tests)
    target_link_libraries(${name}_gui_tests PRIVATE ${A_LIBS} vt_test_support vt_test_gui_main)
    vt_add_test_program(${name}_gui_tests LABELS gui PROPERTIES RESOURCE_LOCK display)
  endif()
endfunction()
