# The training is reproducible: vorbis-design train on the same corpus, once
# on one thread and once on three, writes the same bytes.
#   cmake -DTOOL=vorbis-design -DMEDIA=tests/media/vorbis -DOUT=DIR -P train_twice.cmake
foreach(v TOOL MEDIA OUT)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "train_twice: ${v} is not set")
  endif()
endforeach()
foreach(threads 1 3)
  execute_process(COMMAND ${TOOL} train ${MEDIA} --media ${MEDIA} --threads ${threads} --out ${OUT}/train-${threads}.inc
                  RESULT_VARIABLE rc ERROR_VARIABLE log)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "train on ${threads} thread(s) failed (${rc}):\n${log}")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/train-1.inc ${OUT}/train-3.inc RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "two training runs wrote different tables: ${OUT}/train-1.inc ${OUT}/train-3.inc")
endif()
file(READ ${OUT}/train-1.inc table)
if(NOT table MATCHES "kTrainedBooks")
  message(FATAL_ERROR "the table written has no book list")
endif()
message(STATUS "${log}")
