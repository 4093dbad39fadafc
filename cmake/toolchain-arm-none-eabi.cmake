# Cross build of the system code for the STM32U5 (Cortex-M33, single-precision FPU).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(_cpu "-mcpu=cortex-m33 -mthumb -mfpu=fpv5-sp-d16 -mfloat-abi=hard")
# Strict C++ mode hides the POSIX parts of newlib (strdup, ...) that the system uses.
set(_libc "-D_DEFAULT_SOURCE")
set(CMAKE_C_FLAGS_INIT "${_cpu} ${_libc} -ffunction-sections -fdata-sections --specs=nano.specs")
set(CMAKE_CXX_FLAGS_INIT "${_cpu} ${_libc} -ffunction-sections -fdata-sections --specs=nano.specs -fno-exceptions -fno-rtti -fno-threadsafe-statics")
# nano.specs comes with the compile flags, which the link line repeats (twice is
# an error). Forced, so a build folder configured before keeps no older value.
set(CMAKE_EXE_LINKER_FLAGS "--specs=nosys.specs -Wl,--gc-sections" CACHE STRING "" FORCE)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
