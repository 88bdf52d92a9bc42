# The firmware sources, the same list for both builds; only the seam's
# backend (arch/arm or arch/host) differs.
set(FLASHKILN_FW_DIR ${CMAKE_SOURCE_DIR}/firmware)

file(GLOB_RECURSE FLASHKILN_FW_SOURCES CONFIGURE_DEPENDS
  ${FLASHKILN_FW_DIR}/src/*.cpp
  ${FLASHKILN_FW_DIR}/programmer/*.cpp
  ${FLASHKILN_FW_DIR}/nand/*.cpp
  ${FLASHKILN_FW_DIR}/sdmmc/*.cpp
  ${FLASHKILN_FW_DIR}/peripherals/*.cpp
  ${FLASHKILN_FW_DIR}/cache/*.cpp
  ${FLASHKILN_FW_DIR}/hal/*.cpp)

set(FLASHKILN_FW_OPTIONS
  -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -fno-common -ffunction-sections -fdata-sections ${FLASHKILN_WARNINGS})

if(FLASHKILN_TARGET STREQUAL "arm")
  file(GLOB FLASHKILN_FW_ARCH_SOURCES CONFIGURE_DEPENDS
    ${FLASHKILN_FW_DIR}/arch/arm/*.cpp ${FLASHKILN_FW_DIR}/arch/arm/*.S
    ${FLASHKILN_FW_DIR}/lib/*.cpp)
  set(FLASHKILN_FW_ARCH_INCLUDE ${FLASHKILN_FW_DIR}/arch/arm)
  list(APPEND FLASHKILN_FW_OPTIONS -nostdlib -fno-builtin -fno-tree-loop-distribute-patterns
    -fno-unwind-tables -fno-asynchronous-unwind-tables -O2)
else()
  file(GLOB FLASHKILN_FW_ARCH_SOURCES CONFIGURE_DEPENDS ${FLASHKILN_FW_DIR}/arch/host/*.cpp)
  set(FLASHKILN_FW_ARCH_INCLUDE ${FLASHKILN_FW_DIR}/arch/host)
  if(FLASHKILN_FUZZ)
    # The fuzz targets restore the firmware's globals before each input;
    # this puts them where the targets find them.
    list(APPEND FLASHKILN_FW_OPTIONS -include ${CMAKE_SOURCE_DIR}/fuzz/support/firmware_sections.h)
  endif()
endif()

# flashkiln_firmware_library(name [extra sources...]): the firmware as a
# static library for the current build.
function(flashkiln_firmware_library name)
  add_library(${name} STATIC ${FLASHKILN_FW_SOURCES} ${FLASHKILN_FW_ARCH_SOURCES} ${ARGN})
  target_include_directories(${name} PUBLIC ${FLASHKILN_FW_DIR} ${FLASHKILN_FW_ARCH_INCLUDE})
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${FLASHKILN_FW_OPTIONS}>)
  if(FLASHKILN_TARGET STREQUAL "host")
    target_compile_definitions(${name} PRIVATE main=firmware_main)
    target_link_libraries(${name} PUBLIC flashkiln_sim)
  endif()
endfunction()
