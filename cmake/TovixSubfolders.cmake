# tovix_add_subfolders(): adds every subfolder of the current folder that has a CMakeLists.txt,
# in name order, so a new unit of tests/, bench/ or standins/ needs no edit of its parent.
function(tovix_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} *)
  list(SORT children)
  foreach(child IN LISTS children)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
