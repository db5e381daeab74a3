# Firmware image amp_controller.elf (+ .bin, .hex, .map) for the STM32F103C8,
# with a memory table at every build; the build fails when flash or RAM is
# over. Included by board/CMakeLists.txt in firmware builds.

# The firmware's libraries refer to each other; CMake knows no link-group
# syntax for a bare-metal target, so it is given here.
foreach(lang C CXX)
  set(CMAKE_${lang}_LINK_GROUP_USING_RESCAN "LINKER:--start-group" "LINKER:--end-group")
  set(CMAKE_${lang}_LINK_GROUP_USING_RESCAN_SUPPORTED TRUE)
endforeach()

# The board's objects are linked as objects, not taken from its archive: its
# interrupt handlers are referenced only by the vector table, where the
# platform's weak defaults would otherwise stand in for them.
add_executable(amp_controller $<TARGET_OBJECTS:board>)
target_link_libraries(amp_controller PRIVATE amp_firmware)

# The version record (cmake/version.cmake): refreshed from git at every build,
# so the image always names the sources it was built from; AMP_VERSION fixes
# it instead (the release does, for builds outside git).
set(AMP_VERSION "" CACHE STRING "Version written into the image; empty: from git at each build")
set(amp_version_record ${CMAKE_CURRENT_BINARY_DIR}/version_record.cpp)
add_custom_target(amp_version_record
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DVERSION=${AMP_VERSION}
          -DTEMPLATE=${CMAKE_CURRENT_LIST_DIR}/version_record.cpp.in -DOUTPUT=${amp_version_record}
          -P ${CMAKE_CURRENT_LIST_DIR}/version.cmake
  BYPRODUCTS ${amp_version_record}
  COMMENT "amp_controller: version record"
  VERBATIM)
target_sources(amp_controller PRIVATE ${amp_version_record})
add_dependencies(amp_controller amp_version_record)
set_target_properties(amp_controller PROPERTIES
  OUTPUT_NAME amp_controller
  SUFFIX .elf
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
# newlib-nano and --gc-sections come with the toolchain's linker flags (a
# second --specs=nano.specs is an error).
if(NOT CMAKE_EXE_LINKER_FLAGS MATCHES "nano\\.specs")
  target_link_options(amp_controller PRIVATE --specs=nano.specs)
endif()
if(NOT CMAKE_EXE_LINKER_FLAGS MATCHES "gc-sections")
  target_link_options(amp_controller PRIVATE "LINKER:--gc-sections")
endif()
target_link_options(amp_controller PRIVATE
  "LINKER:-Map=$<TARGET_FILE_DIR:amp_controller>/amp_controller.map"
  "LINKER:--print-memory-usage")

# Stack usage per function (.su files next to the objects) for stack-depth
# analysis of the whole image.
foreach(lib IN ITEMS board corvel acquisition display platform)
  if(TARGET ${lib})
    target_compile_options(${lib} PRIVATE -fstack-usage)
  endif()
endforeach()

if(NOT CMAKE_OBJCOPY)
  set(CMAKE_OBJCOPY arm-none-eabi-objcopy)
endif()
if(NOT CMAKE_SIZE)
  set(CMAKE_SIZE arm-none-eabi-size)
endif()

add_custom_command(TARGET amp_controller POST_BUILD
  COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:amp_controller> $<TARGET_FILE_DIR:amp_controller>/amp_controller.bin
  COMMAND ${CMAKE_OBJCOPY} -O ihex $<TARGET_FILE:amp_controller> $<TARGET_FILE_DIR:amp_controller>/amp_controller.hex
  BYPRODUCTS
    ${CMAKE_BINARY_DIR}/amp_controller.bin
    ${CMAKE_BINARY_DIR}/amp_controller.hex
    ${CMAKE_BINARY_DIR}/amp_controller.map
  COMMENT "amp_controller: .bin and .hex"
  VERBATIM)

# The memory table at every build, relinked or not (a target without outputs
# is never up to date), so an image over its flash or RAM fails every build,
# not only the one that linked it.
add_custom_target(amp_controller_memory ALL
  COMMAND ${CMAKE_COMMAND} -DELF=$<TARGET_FILE:amp_controller> -DSIZE_TOOL=${CMAKE_SIZE}
          -DFLASH_ORIGIN=0x08000000 -DFLASH_SIZE=65536 -DRAM_ORIGIN=0x20000000 -DRAM_SIZE=20480
          -P ${CMAKE_CURRENT_LIST_DIR}/memory_report.cmake
  COMMENT "amp_controller: memory table"
  VERBATIM)
add_dependencies(amp_controller_memory amp_controller)
