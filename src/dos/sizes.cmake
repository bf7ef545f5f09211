# PILK.EXE from the linked program: its symbols give the sizes that the
# loader needs (image.inc) and the map of sizes printed; nasm then puts the
# loader and the program's file image into PILK.EXE.
# cmake -DNM=nm -DNASM=nasm -DELF=pilk.elf -DIMG=pilk.img -DLOADER=loader.asm -DLOADER_INCLUDE=dir/of/loader.inc
#       -DEXE=PILK.EXE -P sizes.cmake
execute_process(COMMAND ${NM} ${ELF} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
foreach(name start __code_end __load_end __data_segment __data_segment_end __variables_end __stack_bottom __stack_top
        __image_end)
  string(REGEX MATCH "([0-9a-f]+) [A-Za-z] ${name}\n" found "${symbols}")
  if(NOT found)
    message(FATAL_ERROR "${ELF}: no symbol ${name}")
  endif()
  math(EXPR ${name} "0x${CMAKE_MATCH_1}")
endforeach()
file(SIZE ${IMG} image_file_bytes)
if(NOT image_file_bytes EQUAL __load_end)
  message(FATAL_ERROR "${IMG}: ${image_file_bytes} bytes, not the ${__load_end} of code and data")
endif()
math(EXPR paragraphs "(${__image_end} + 15) / 16")
get_filename_component(dir ${EXE} DIRECTORY)
get_filename_component(img_dir ${IMG} DIRECTORY)
file(WRITE ${img_dir}/image.inc "%define IMAGE_FILE_BYTES ${__load_end}
%define IMAGE_PARAGRAPHS ${paragraphs}
%define IMAGE_SP ${__stack_top}
%define IMAGE_IP ${start}
")
execute_process(COMMAND ${NASM} -f bin -w+all -Werror -I${img_dir}/ -I${LOADER_INCLUDE}/ "-DIMAGE_FILE=\"${IMG}\"" -o ${EXE} ${LOADER}
                COMMAND_ERROR_IS_FATAL ANY)
file(SIZE ${EXE} exe_bytes)
math(EXPR loader "${exe_bytes} - ${__load_end}")
math(EXPR constants "${__load_end} - ${__code_end}")
math(EXPR data "${__data_segment_end} - ${__data_segment}")
math(EXPR variables "${__variables_end} - ${__data_segment_end}")
math(EXPR stack "${__stack_top} - ${__stack_bottom}")
math(EXPR left "65536 - ${__image_end}")
message("PILK.EXE, ${exe_bytes} bytes:
  the loader, with its MZ header   ${loader}
  the program, one 64 KB segment:
    code                           ${__code_end}
    constants and initial data     ${constants}
    the program's data segment     ${data}
    other variables                ${variables}
    stack                          ${stack}
    in all                         ${__image_end} (${left} of 65536 left)")
