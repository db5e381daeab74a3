# amp_nested_image(TARGET DIR): the firmware image of this source tree built
# inside another build (the host's for the emulator, the browser's for the
# page's flasher) by a nested cross build into DIR, rebuilt incrementally with
# every build of the outer tree, so what uses it has the image of its sources.
include(ExternalProject)
function(amp_nested_image target dir)
  ExternalProject_Add(${target}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${dir}
    CMAKE_GENERATOR Ninja
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/arm-none-eabi.cmake
      -DCMAKE_BUILD_TYPE=MinSizeRel
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${dir} --target amp_controller
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${dir}/amp_controller.elf ${dir}/amp_controller.bin
    USES_TERMINAL_BUILD ON)
endfunction()
