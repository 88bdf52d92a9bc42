# cmake -DNM=<nm> -DELF=<image.elf> -DOUT=<file> -P write_symbols.cmake
execute_process(COMMAND ${NM} ${ELF} OUTPUT_FILE ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} ${ELF} failed: ${rc}")
endif()
