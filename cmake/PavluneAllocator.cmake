# The process's memory allocator. The program's large JSON replies are thousands of small blocks made
# and freed at once; glibc's malloc merges every freed block back (malloc_consolidate) and splits
# them again for the next reply, which costs more than building the reply. mimalloc keeps small
# blocks in per-size pages and does neither.
#
# `pavlune_allocator`: linked by every executable that runs the program's code (the program, the
# benchmarks, the tests), so that they all allocate the same way. The library must be a direct
# NEEDED entry of the executable, ahead of libc, or glibc's malloc wins the symbol lookup for the
# whole process (Qt's allocations included); a linker that drops unused libraries would drop it,
# since nothing names its symbols.
#
# Off in sanitizer builds: the address sanitizer brings its own allocator. PAVLUNE_USES_MIMALLOC
# tells the rest of the build which allocator it got.
option(PAVLUNE_MIMALLOC "Allocate through mimalloc in the program, the benchmarks and the tests" ON)

add_library(pavlune_allocator INTERFACE)
set(PAVLUNE_USES_MIMALLOC OFF)
if(PAVLUNE_MIMALLOC AND NOT PAVLUNE_SANITIZE)
  set(PAVLUNE_USES_MIMALLOC ON)
  find_package(mimalloc 2.0 REQUIRED)
  set(CMAKE_LINK_LIBRARY_USING_no_as_needed "LINKER:--push-state,--no-as-needed" "<LINK_ITEM>" "LINKER:--pop-state")
  set(CMAKE_LINK_LIBRARY_USING_no_as_needed_SUPPORTED TRUE)
  target_link_libraries(pavlune_allocator INTERFACE "$<LINK_LIBRARY:no_as_needed,mimalloc>")
endif()
