# The core of both programs knows nothing of Qt: the common library, the
# service and the desktop program's core below. A listed target that links
# a Qt library, itself or through any target it links, fails the configure
# with the chain that brings Qt in.
set(VELDRANE_QT_FREE_TARGETS
  # common library
  VeldranePlatform TesselBase TesselRecords TesselStore TesselSettings TesselHistoryFiles TesselBackEndComu
  # service
  ServiceRadio ServiceCurrentDataFile ServiceProtocol ServiceEngine ServiceHost VeldraneProService
  # desktop program's core
  TesselModel TesselDatabase TesselChart TesselPeriod TesselCategories TesselStrings TesselStringsLoader
  TesselMenus TesselThreading TesselExport)

# Sets out to the chain from target to the first Qt library it links, or
# to nothing. Targets walked before are in the global property
# VELDRANE_QT_CHECK_SEEN.
function(_veldrane_qt_chain target out)
  set(${out} "" PARENT_SCOPE)
  set_property(GLOBAL APPEND PROPERTY VELDRANE_QT_CHECK_SEEN ${target})
  set(libraries)
  foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(found ${target} ${property})
    if(found)
      list(APPEND libraries ${found})
    endif()
  endforeach()
  foreach(library IN LISTS libraries)
    # $<LINK_ONLY:x> and the like: the name inside counts.
    string(REGEX REPLACE "^\\$<[A-Z_]+:(.*)>$" "\\1" library "${library}")
    if(library STREQUAL "")
      continue()
    endif()
    if(library MATCHES "^Qt[0-9]*::" OR library MATCHES "(^|/)libQt[0-9]")
      set(${out} "${target} -> ${library}" PARENT_SCOPE)
      return()
    endif()
    if(TARGET ${library})
      get_property(seen GLOBAL PROPERTY VELDRANE_QT_CHECK_SEEN)
      if(NOT library IN_LIST seen)
        _veldrane_qt_chain(${library} chain)
        if(chain)
          set(${out} "${target} -> ${chain}" PARENT_SCOPE)
          return()
        endif()
      endif()
    endif()
  endforeach()
endfunction()

function(veldrane_check_qt_free)
  foreach(target ${VELDRANE_QT_FREE_TARGETS})
    # A listed name that is no target would be passed over unseen.
    if(NOT TARGET ${target})
      message(FATAL_ERROR "${target} is listed as free of Qt but is no target")
    endif()
    set_property(GLOBAL PROPERTY VELDRANE_QT_CHECK_SEEN "")
    _veldrane_qt_chain(${target} chain)
    if(chain)
      message(FATAL_ERROR "${target} belongs to the core that knows nothing of Qt, but links it: ${chain}")
    endif()
  endforeach()
endfunction()
