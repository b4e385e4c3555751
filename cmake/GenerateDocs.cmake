# Script mode (cmake -P): writes what the built program says about itself into
# files to install: its man page, gzipped as Debian ships man pages, and its
# bash and zsh completion scripts; with EMULATOR_MAN also mox-emulator's page.
#   -DRIRAZO=<built binary> -DGZIP=<gzip> -DOUT=<folder> [-DEMULATOR_MAN=<page writer>]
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

function(rz_capture program flag file)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env "HOME=${home}" "${program}" ${flag}
    OUTPUT_FILE "${file}.tmp"
    ERROR_VARIABLE err
    RESULT_VARIABLE status)
  file(SIZE "${file}.tmp" size)
  if(NOT status EQUAL 0 OR size EQUAL 0)
    message(FATAL_ERROR "${program} ${flag} failed (status ${status}, ${size} bytes): ${err}")
  endif()
  file(RENAME "${file}.tmp" "${file}")
endfunction()

# -n leaves out the name and time stamp, so the same page gives the same bytes.
function(rz_gzip page)
  execute_process(
    COMMAND "${GZIP}" -9n
    INPUT_FILE "${page}"
    OUTPUT_FILE "${page}.gz.tmp"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${GZIP} -9n failed with status ${status}")
  endif()
  file(RENAME "${page}.gz.tmp" "${page}.gz")
endfunction()

rz_capture("${RIRAZO}" --help-man "${OUT}/rirazo.1")
rz_capture("${RIRAZO}" --completion-script-bash "${OUT}/rirazo.bash")
rz_capture("${RIRAZO}" --completion-script-zsh "${OUT}/_rirazo")
rz_gzip("${OUT}/rirazo.1")
if(DEFINED EMULATOR_MAN)
  rz_capture("${EMULATOR_MAN}" "" "${OUT}/mox-emulator.1")
  rz_gzip("${OUT}/mox-emulator.1")
endif()
file(REMOVE_RECURSE "${home}")
