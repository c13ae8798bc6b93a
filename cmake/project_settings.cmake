# Links the project's settings (floating-point evaluation, warnings, sanitizers) into every
# compiled target defined under the source tree, once all of them exist. Targets built from
# sources elsewhere, such as GoogleTest from /usr/src, keep their own flags.
function(velmora_link_settings_under directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(source_dir ${target} SOURCE_DIR)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${source_dir}" NORMALIZE inside)
    if(inside AND type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      target_link_libraries(${target} PRIVATE velmora_fp_settings velmora_warnings velmora_sanitizers)
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    velmora_link_settings_under(${subdirectory})
  endforeach()
endfunction()

velmora_link_settings_under(${PROJECT_SOURCE_DIR})
