# cmake -DFILES="a;b;..." -P CheckFilesExist.cmake: fails naming the first missing file.
foreach(file ${FILES})
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "missing ${file}")
  endif()
endforeach()
