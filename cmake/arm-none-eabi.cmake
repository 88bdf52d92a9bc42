# Cross build of the firmware for the ARM1176 core (bare metal).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "objcopy for the target")

# Bare metal: no test link of an executable while probing the compiler.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(FLASHKILN_ARM_CPU_FLAGS "-mcpu=arm1176jzf-s -marm -mfloat-abi=soft")
set(CMAKE_C_FLAGS_INIT "${FLASHKILN_ARM_CPU_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${FLASHKILN_ARM_CPU_FLAGS}")
set(CMAKE_ASM_FLAGS_INIT "${FLASHKILN_ARM_CPU_FLAGS}")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
