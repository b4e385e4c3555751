# Script mode (cmake -P): writes what the built program says about itself into
# files to install: its man page, gzipped as Debian ships man pages, and its
# bash and zsh completion scripts.
#   -DRIRAZO=<built binary> -DGZIP=<gzip> -DOUT=<folder>
# A program that fails or prints nothing fails the build rather than installing
# an empty page.
foreach(var RIRAZO GZIP OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "GenerateDocs.cmake needs -D${var}=...")
  endif()
endforeach()

file(MAKE_DIRECTORY "${OUT}")
# The program must not read or create a configuration folder in the builder's home.
set(home "${OUT}/home")
file(MAKE_DIRECTORY "${home}")

function(rz_capture flag file)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env "HOME=${home}" "${RIRAZO}" "${flag}"
    OUTPUT_FILE "${file}.tmp"
    ERROR_VARIABLE err
    RESULT_VARIABLE status)
  file(SIZE "${file}.tmp" size)
  if(NOT status EQUAL 0 OR size EQUAL 0)
    message(FATAL_ERROR "${RIRAZO} ${flag} failed (status ${status}, ${size} bytes): ${err}")
  endif()
  file(RENAME "${file}.tmp" "${file}")
endfunction()

rz_capture(--help-man "${OUT}/rirazo.1")
rz_capture(--completion-script-bash "${OUT}/rirazo.bash")
rz_capture(--completion-script-zsh "${OUT}/_rirazo")

# -n leaves out the name and time stamp, so the same page gives the same bytes.
execute_process(
  COMMAND "${GZIP}" -9n
  INPUT_FILE "${OUT}/rirazo.1"
  OUTPUT_FILE "${OUT}/rirazo.1.gz.tmp"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${GZIP} -9n failed with status ${status}")
endif()
file(RENAME "${OUT}/rirazo.1.gz.tmp" "${OUT}/rirazo.1.gz")
file(REMOVE_RECURSE "${home}")
