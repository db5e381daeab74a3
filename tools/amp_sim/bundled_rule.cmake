# The rule that builds bundled_references.cpp (bundled.cmake) into OUT_DIR, for
# every build that has the panel (amp_sim, the static page, the fuzzers).
function(amp_sim_bundled_references out_dir)
  set(here ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  file(GLOB_RECURSE refs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/scenarios/*.txt)
  add_custom_command(
    OUTPUT ${out_dir}/bundled_references.cpp
    COMMAND ${CMAKE_COMMAND} -DOUT=${out_dir}/bundled_references.cpp
            -DDIR=${PROJECT_SOURCE_DIR}/scenarios -P ${here}/bundled.cmake
    DEPENDS ${refs} ${here}/bundled.cmake
    COMMENT "Embedding the scenarios' reference glasses"
    VERBATIM)
endfunction()
