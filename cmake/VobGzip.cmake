# cmake -DGZIP=... -DIN=file -DOUT=file.gz -P VobGzip.cmake: a gzip body of IN
# without name or time stamp, so the same source always gives the same bytes.
execute_process(COMMAND ${GZIP} -9 -n -c ${IN} OUTPUT_FILE ${OUT}.part RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  file(REMOVE ${OUT}.part)
  message(FATAL_ERROR "gzip of ${IN} failed: ${_rc}")
endif()
file(RENAME ${OUT}.part ${OUT})
