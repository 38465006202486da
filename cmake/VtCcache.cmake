# Compile through ccache when it is installed. The sloppiness settings let ccache cache
# translation units that use the precompiled header. The depend mode takes the headers a unit
# read from the compiler's own dependency file: on a miss ccache no longer runs the preprocessor
# over the unit first (the whole of wx, Poco and GoogleTest once more, as the precompiled header
# is not used for that), which a cold build paid on every unit. A unit's key still covers the
# precompiled header it uses, so a changed header is a miss. A unit whose source or headers
# change while it compiles is not cached: its key would name the new text and its object the old
# one, and a later build would be handed that stale object.
find_program(VT_CCACHE ccache)
if(VT_CCACHE)
  set(vt_launcher ${CMAKE_COMMAND} -E env CCACHE_DEPEND=1
      CCACHE_SLOPPINESS=pch_defines,time_macros
      CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} ${VT_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${vt_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${vt_launcher})
endif()
