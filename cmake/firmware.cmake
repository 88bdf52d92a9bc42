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
endif()

# The sector-media type the programmer is built for: -1 none, else the SD/MMC
# slot code whose card holds the sector-media partitions (3 or 11: the first
# SD controller, 4: the second).
set(FLASHKILN_SM_TYPE -1 CACHE STRING "Sector-media type of the firmware: -1 none, 3, 4 or 11")

# flashkiln_firmware_library(name [SM_TYPE n] [extra sources...]): the
# firmware as a static library for the current build, built for sector-media
# type n (FLASHKILN_SM_TYPE by default). The type is a public compile
# definition, so a main linked against the library sees the same value.
function(flashkiln_firmware_library name)
  cmake_parse_arguments(arg "" "SM_TYPE" "" ${ARGN})
  if(NOT DEFINED arg_SM_TYPE)
    set(arg_SM_TYPE ${FLASHKILN_SM_TYPE})
  endif()
  add_library(${name} STATIC ${FLASHKILN_FW_SOURCES} ${FLASHKILN_FW_ARCH_SOURCES} ${arg_UNPARSED_ARGUMENTS})
  # Includes carry their root ("firmware/nand/nand.h"); only the seam's
  # backend header is found through the build's backend folder.
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${FLASHKILN_FW_ARCH_INCLUDE})
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${FLASHKILN_FW_OPTIONS}>)
  target_compile_definitions(${name} PUBLIC FLASHKILN_SM_TYPE=${arg_SM_TYPE})
  if(FLASHKILN_TARGET STREQUAL "host")
    target_compile_definitions(${name} PRIVATE main=firmware_main)
    target_link_libraries(${name} PUBLIC flashkiln_sim)
    # Every native program gathers the firmware's data in one place, whose
    # bounds the seam hands to the board as the only host memory that DMA
    # may reach.
    target_link_options(${name} INTERFACE "LINKER:-T,${CMAKE_SOURCE_DIR}/cmake/native_firmware_data.ld")
  endif()
endfunction()

# The variants with the SD card (type 3) and the eMMC on the second
# controller (type 4) that the sector-media tests and the SD demo link.
function(flashkiln_firmware_sm_variants)
  foreach(type 3 4)
    if(NOT TARGET flashkiln_firmware_sm${type})
      flashkiln_firmware_library(flashkiln_firmware_sm${type} SM_TYPE ${type})
    endif()
  endforeach()
endfunction()
