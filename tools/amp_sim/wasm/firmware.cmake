# Puts the release image into the static page for its flasher: the image's
# .bin under the release's file name, and firmware.json with that name, the
# version and the SHA-256 the page checks the download against.
# cmake -DSOURCE_DIR=<tree> -DBIN=<amp_controller.bin> -DOUT=<page folder> -P firmware.cmake
execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${SOURCE_DIR} -DPRINT=ON -P ${SOURCE_DIR}/cmake/version.cmake
                OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(name amp_controller-${version}.bin)
file(GLOB stale ${OUT}/amp_controller-*.bin)
list(REMOVE_ITEM stale ${OUT}/${name})
if(stale)
  file(REMOVE ${stale})
endif()
file(COPY_FILE ${BIN} ${OUT}/${name} ONLY_IF_DIFFERENT)
file(SHA256 ${BIN} sum)
file(SIZE ${BIN} bytes)
set(json "{\"file\": \"${name}\", \"version\": \"${version}\", \"sha256\": \"${sum}\", \"bytes\": ${bytes}}\n")
if(EXISTS ${OUT}/firmware.json)
  file(READ ${OUT}/firmware.json old)
endif()
if(NOT "${old}" STREQUAL "${json}")
  file(WRITE ${OUT}/firmware.json "${json}")
endif()
