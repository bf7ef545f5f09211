# Prints the map of PILK.EXE's sizes from the symbols pilk.ld sets:
# cmake -DNM=nm -DELF=pilk.elf -DEXE=PILK.EXE -P sizes.cmake
execute_process(COMMAND ${NM} ${ELF} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
foreach(name __code_end __load_end __data_segment __data_segment_end __variables_end __stack_bottom __stack_top
        __image_end)
  string(REGEX MATCH "([0-9a-f]+) [A-Za-z] ${name}\n" found "${symbols}")
  if(NOT found)
    message(FATAL_ERROR "${ELF}: no symbol ${name}")
  endif()
  math(EXPR ${name} "0x${CMAKE_MATCH_1}")
endforeach()
math(EXPR constants "${__load_end} - ${__code_end}")
math(EXPR data "${__data_segment_end} - ${__data_segment}")
math(EXPR variables "${__variables_end} - ${__data_segment_end}")
math(EXPR stack "${__stack_top} - ${__stack_bottom}")
math(EXPR left "65536 - ${__image_end}")
file(SIZE ${EXE} file_bytes)
message("PILK.EXE (${file_bytes} bytes), one 64 KB segment:
  code                          ${__code_end}
  constants and initial data    ${constants}
  the program's data segment    ${data}
  other variables               ${variables}
  stack                         ${stack}
  in all                        ${__image_end} (${left} of 65536 left)")
