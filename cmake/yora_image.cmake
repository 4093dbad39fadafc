# The updater image: every system library linked into one ELF laid out by
# board/startup/stm32u5_sram.ld, with a map file and a size report per module
# against the image's budget (tools/image_size), and the stack report: each
# thread's worst known chain of frames against its stack (tools/stack_usage).
# The build fails when the image reaches into the heap (an ASSERT in the linker
# script) or a thread's known chain does not fit its stack.
include_guard(GLOBAL)
find_package(Python3 COMPONENTS Interpreter REQUIRED)

get_property(_yora_system_libraries GLOBAL PROPERTY YORA_SYSTEM_LIBRARIES)
# The image has the co-processor session: the stand-in that fails its stages
# must not be the one the group resolves the worker's calls to.
list(REMOVE_ITEM _yora_system_libraries updater_917_unavailable)

set(_startup ${CMAKE_SOURCE_DIR}/board/startup)
add_executable(yora_updater_image
  ${_startup}/reset_handler.cpp ${_startup}/vector_table_stm32u5.cpp ${_startup}/system_stm32u5.cpp)
target_compile_options(yora_updater_image PRIVATE ${YORA_WARNINGS})
set_target_properties(yora_updater_image PROPERTIES OUTPUT_NAME yora_updater SUFFIX .elf)
target_link_libraries(yora_updater_image PRIVATE
  -Wl,--start-group ${_yora_system_libraries} -Wl,--end-group)
target_link_options(yora_updater_image PRIVATE
  -T ${_startup}/stm32u5_sram.ld -L ${_startup} -nostartfiles
  -Wl,-Map=$<TARGET_FILE_DIR:yora_updater_image>/yora_updater.map -Wl,--print-memory-usage)
set_property(TARGET yora_updater_image APPEND PROPERTY LINK_DEPENDS
  ${_startup}/stm32u5_sram.ld ${_startup}/image_sections.ld)
add_custom_command(TARGET yora_updater_image POST_BUILD
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/image_size/image_size_report.py
          $<TARGET_FILE_DIR:yora_updater_image>/yora_updater.map
          --nm ${CMAKE_NM} --elf $<TARGET_FILE:yora_updater_image>
          --out $<TARGET_FILE_DIR:yora_updater_image>/yora_updater_size.txt
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/stack_usage/stack_usage_report.py
          ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR}
          --out $<TARGET_FILE_DIR:yora_updater_image>/yora_updater_stack.txt
  VERBATIM)
