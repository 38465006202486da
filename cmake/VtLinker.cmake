# The linker: lld where it is installed, else gold, else the compiler's default (ld.bfd). Each
# test and benchmark program links most of the project's libraries, and ld.bfd spent several
# seconds on every one of them; lld links the same in a fraction of that.
# -DVT_LINKER=<lld|gold|bfd|default> chooses one.
set(VT_LINKER "" CACHE STRING "Linker to use (lld, gold, bfd or default; empty: the fastest installed)")
include(CheckLinkerFlag)
set(vt_linker_candidates ${VT_LINKER})
if(NOT VT_LINKER)
  set(vt_linker_candidates lld gold)
endif()
foreach(linker IN LISTS vt_linker_candidates)
  if(linker STREQUAL "default")
    break()
  endif()
  check_linker_flag(CXX "-fuse-ld=${linker}" VT_LINKER_${linker}_WORKS)
  if(VT_LINKER_${linker}_WORKS)
    add_link_options(-fuse-ld=${linker})
    break()
  elseif(VT_LINKER)
    message(FATAL_ERROR "VT_LINKER=${VT_LINKER}: the compiler cannot link with -fuse-ld=${linker}")
  endif()
endforeach()
