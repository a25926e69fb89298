# Adds every direct child folder that has a CMakeLists.txt, so components
# can be added without editing their parent.
file(GLOB _children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
foreach(_child ${_children})
  if(IS_DIRECTORY ${_child} AND EXISTS ${_child}/CMakeLists.txt)
    add_subdirectory(${_child})
  endif()
endforeach()
