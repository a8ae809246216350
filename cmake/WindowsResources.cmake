# Gives a Windows program or DLL its resources: a manifest (a program runs
# asInvoker with common controls 6), a version resource from the project's
# version, and for a program with a window the Update Helper icon.
#
#   uh_windows_resources(TARGET DESCRIPTION [ICON])
set(UH_WINDOWS_RESOURCES_DIR ${CMAKE_CURRENT_LIST_DIR}/../packaging/windows)

function(uh_windows_resources target description)
  cmake_parse_arguments(PARSE_ARGV 2 arg "ICON" "" "")
  get_target_property(type ${target} TYPE)
  set(UH_RES_NAME ${target})
  set(UH_RES_DESCRIPTION "${description}")
  set(UH_RES_VERSION4 "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
  set(UH_RES_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}-resources)
  if(type STREQUAL "SHARED_LIBRARY")
    # ISOLATIONAWARE_MANIFEST_RESOURCE_ID: a DLL's own manifest.
    set(UH_RES_MANIFEST_ID 2)
    set(UH_RES_FILETYPE VFT_DLL)
    set(manifest_template library.manifest.in)
    get_target_property(UH_RES_FILENAME ${target} OUTPUT_NAME)
    set(UH_RES_FILENAME "${UH_RES_FILENAME}.DLL")
  else()
    set(UH_RES_MANIFEST_ID 1)
    set(UH_RES_FILETYPE VFT_APP)
    set(manifest_template program.manifest.in)
    set(UH_RES_FILENAME "${target}.exe")
  endif()
  set(UH_RES_ICON_LINE "")
  if(arg_ICON)
    # The first icon in the file is the one the shell shows.
    set(UH_RES_ICON_LINE "1 ICON \"${UH_WINDOWS_RESOURCES_DIR}/update-helper.ico\"")
  endif()
  set(UH_RES_MANIFEST ${out}/${target}.manifest)
  configure_file(${UH_WINDOWS_RESOURCES_DIR}/${manifest_template} ${UH_RES_MANIFEST} @ONLY)
  configure_file(${UH_WINDOWS_RESOURCES_DIR}/resources.rc.in ${out}/resources.rc @ONLY)
  target_sources(${target} PRIVATE ${out}/resources.rc)
endfunction()
