# flashkiln_arm_image(target [SYMBOLS] [FIRMWARE library] sources...): a target image linked at
# 0xc0100000 with the firmware's linker script and start-up code (which comes
# from the firmware library), as target.elf, plus target.bin: the bytes the
# host loads whole (code, constants, embedded images and .data), and
# target.map, all in the calling directory's binary dir.
#
# FIRMWARE names the firmware library variant to link (flashkiln_firmware
# by default). SYMBOLS also writes target.sym, the symbol table as "address
# type name" lines, so that host tools and tests can look at known places
# (main, done, .bss, stacks, page tables) without a cross nm of their own.
# Include this file from an ARM-only CMakeLists (the cross build); the
# linker script's path is FLASHKILN_ARM_LINKER_SCRIPT.
set(FLASHKILN_ARM_LINKER_SCRIPT ${CMAKE_SOURCE_DIR}/firmware/src/bld/flashkiln.ld)

function(flashkiln_arm_image target)
  cmake_parse_arguments(arg "SYMBOLS" "FIRMWARE" "" ${ARGN})
  if(NOT arg_FIRMWARE)
    set(arg_FIRMWARE flashkiln_firmware)
  endif()
  add_executable(${target} ${arg_UNPARSED_ARGUMENTS})
  set_target_properties(${target} PROPERTIES
    SUFFIX ".elf"
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    LINK_DEPENDS ${FLASHKILN_ARM_LINKER_SCRIPT})
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${FLASHKILN_FW_OPTIONS}>)
  target_link_options(${target} PRIVATE
    -nostdlib -nostartfiles
    -T${FLASHKILN_ARM_LINKER_SCRIPT}
    -Wl,--gc-sections
    -Wl,-Map=${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  # libgcc last: integer division and double arithmetic of the firmware.
  target_link_libraries(${target} PRIVATE ${arg_FIRMWARE} gcc)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${target}> ${CMAKE_CURRENT_BINARY_DIR}/${target}.bin
    BYPRODUCTS ${CMAKE_CURRENT_BINARY_DIR}/${target}.bin
    COMMENT "Image ${target}.bin")
  if(arg_SYMBOLS)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DELF=$<TARGET_FILE:${target}>
              -DOUT=${CMAKE_CURRENT_BINARY_DIR}/${target}.sym -P ${CMAKE_SOURCE_DIR}/cmake/write_symbols.cmake
      BYPRODUCTS ${CMAKE_CURRENT_BINARY_DIR}/${target}.sym
      COMMENT "Symbols of ${target}")
  endif()
endfunction()
