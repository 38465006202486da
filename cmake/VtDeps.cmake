# Third-party dependencies as imported targets:
#   vt::wxbase  wxWidgets base (strings, files, config, standard paths) - no windows
#   vt::wxgui   wxWidgets GUI (core, rich text, html, aui)
#   Poco::*     Poco Foundation, Util, JSON, Net, NetSSL, Crypto, XML, Zip
#   OpenSSL::*  libssl and libcrypto
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(Poco REQUIRED COMPONENTS Foundation Util JSON Net NetSSL Crypto XML Zip)

find_program(VT_WX_CONFIG NAMES wx-config wx-config-gtk3 REQUIRED)
function(vt_wx_query out)
  execute_process(COMMAND ${VT_WX_CONFIG} ${ARGN} OUTPUT_VARIABLE v OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(v UNIX_COMMAND "${v}")
  set(${out} ${v} PARENT_SCOPE)
endfunction()
vt_wx_query(vt_wx_cxxflags --cxxflags)
vt_wx_query(vt_wx_base_libs --libs base)
vt_wx_query(vt_wx_gui_libs --libs richtext,html,aui,xml,core,base,net)

set(vt_wx_defs)
set(vt_wx_incs)
set(vt_wx_opts)
foreach(f IN LISTS vt_wx_cxxflags)
  if(f MATCHES "^-I(.*)")
    list(APPEND vt_wx_incs ${CMAKE_MATCH_1})
  elseif(f MATCHES "^-D(.*)")
    list(APPEND vt_wx_defs ${CMAKE_MATCH_1})
  else()
    list(APPEND vt_wx_opts ${f})
  endif()
endforeach()

add_library(vt_wxbase INTERFACE)
target_include_directories(vt_wxbase SYSTEM INTERFACE ${vt_wx_incs})
target_compile_definitions(vt_wxbase INTERFACE ${vt_wx_defs})
target_compile_options(vt_wxbase INTERFACE ${vt_wx_opts})
target_link_libraries(vt_wxbase INTERFACE ${vt_wx_base_libs} Threads::Threads)
add_library(vt::wxbase ALIAS vt_wxbase)

add_library(vt_wxgui INTERFACE)
target_link_libraries(vt_wxgui INTERFACE vt_wxbase ${vt_wx_gui_libs})
add_library(vt::wxgui ALIAS vt_wxgui)

# Flags every project target compiles with (kept identical so the precompiled header is shared).
add_library(vt_build_flags INTERFACE)
target_compile_options(vt_build_flags INTERFACE -Wall -Wextra -Wno-unused-parameter -Wno-deprecated-copy
                       -Wno-deprecated-declarations)
target_include_directories(vt_build_flags INTERFACE ${CMAKE_SOURCE_DIR})
target_link_libraries(vt_build_flags INTERFACE vt::wxbase Poco::Foundation Poco::Util Poco::JSON Poco::Net
                      Poco::NetSSL Poco::Crypto OpenSSL::SSL OpenSSL::Crypto Threads::Threads)

# One precompiled header (wx, Poco and the standard library), built once and reused everywhere.
add_library(vt_pch OBJECT ${CMAKE_SOURCE_DIR}/cmake/vt_pch_anchor.cpp)
target_link_libraries(vt_pch PUBLIC vt_build_flags)
target_precompile_headers(vt_pch PRIVATE ${CMAKE_SOURCE_DIR}/cmake/vt_pch.h)

# Targets that link the wx GUI libraries share a second header that adds wx's window classes
# (kept out of GUI-free targets, which must not reference GUI symbols).
add_library(vt_pch_gui OBJECT ${CMAKE_SOURCE_DIR}/cmake/vt_pch_anchor.cpp)
target_link_libraries(vt_pch_gui PUBLIC vt_build_flags vt::wxgui)
target_precompile_headers(vt_pch_gui PRIVATE ${CMAKE_SOURCE_DIR}/cmake/vt_pch_gui.h)

# The wx GUI shared libraries themselves, for the check that GUI-free code needs none of them.
set(VT_WX_GUI_LIBRARY_FILES)
foreach(f IN LISTS vt_wx_gui_libs)
  if(f MATCHES "^-l(wx_gtk.*)$")
    find_library(VT_WX_LIB_${CMAKE_MATCH_1} NAMES ${CMAKE_MATCH_1})
    if(VT_WX_LIB_${CMAKE_MATCH_1})
      list(APPEND VT_WX_GUI_LIBRARY_FILES ${VT_WX_LIB_${CMAKE_MATCH_1}})
    endif()
  endif()
endforeach()

# Test-only code (the test programs, their support code and the programs the tests start)
# compiles with -Og: a cold build spends most of its time there, and tests gain little from -O2.
# The program, its libraries and the benchmarks keep the release flags. Its precompiled headers
# add GoogleTest and GoogleMock to the shared ones.
if(VT_BUILD_TESTS)
  find_package(GTest REQUIRED)
  add_library(vt_test_build_flags INTERFACE)
  target_link_libraries(vt_test_build_flags INTERFACE vt_build_flags GTest::gtest GTest::gmock)
  # A fixture in a test file's anonymous namespace is fine in a unity batch too.
  target_compile_options(vt_test_build_flags INTERFACE -Og -Wno-subobject-linkage)

  add_library(vt_pch_test OBJECT ${CMAKE_SOURCE_DIR}/cmake/vt_pch_anchor.cpp)
  target_link_libraries(vt_pch_test PUBLIC vt_test_build_flags)
  target_precompile_headers(vt_pch_test PRIVATE ${CMAKE_SOURCE_DIR}/cmake/vt_pch_test.h)

  add_library(vt_pch_test_gui OBJECT ${CMAKE_SOURCE_DIR}/cmake/vt_pch_anchor.cpp)
  target_link_libraries(vt_pch_test_gui PUBLIC vt_test_build_flags vt::wxgui)
  target_precompile_headers(vt_pch_test_gui PRIVATE ${CMAKE_SOURCE_DIR}/cmake/vt_pch_test_gui.h)
endif()
