# Compile through ccache when it is installed. The sloppiness settings let ccache cache
# translation units that use the precompiled header.
find_program(VT_CCACHE ccache)
if(VT_CCACHE)
  set(vt_launcher ${CMAKE_COMMAND} -E env
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} ${VT_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${vt_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${vt_launcher})
endif()
