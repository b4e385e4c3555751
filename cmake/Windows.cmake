# The Windows x86-64 build (preset "windows", cross-compiled with MinGW-w64):
# static programs with 64-bit file offsets, the wide Windows API and UTF-8 as
# the active code page. Included from the top CMakeLists.txt when WIN32.

# Not yet ported: files and folders of src/ and tests/ left out of the Windows
# build because they still call POSIX, or stand on a layer that does. A layer
# named here takes its test suite with it; a file named here leaves the rest of
# its layer in. Take an entry off the list once it compiles for Windows.
set(RZ_WINDOWS_NOT_YET_PORTED
  tests/e2e                        # runs rirazo against mox-emulator, a Linux program
  tests/util/fs_test.cpp           # setenv, geteuid, symlink
  tests/util/helpers_test.cpp      # fcntl(F_GETFD), mkfifo, O_NONBLOCK, O_CLOEXEC
  tests/util/timeutil_test.cpp     # setenv, unsetenv (TZ)
  tests/util/log_test.cpp          # stands on src/util/log.cpp and tests/support
  # Suites whose cases are still POSIX-only:
  tests/conf      # HOME by setenv (test::ScopedEnv now serves), FIFO, link and file-mode cases, "/"-joined paths
  tests/sdk       # tests/sdk/loopback_server.h is BSD sockets (accept4, read, MSG_NOSIGNAL), poll.h
  tests/listing   # that server too; utimensat, st_mtim, symlink, mkfifo, geteuid
  tests/probe     # fake ping/nslookup as /bin/sh scripts on PATH, setenv, chmod; expects SYSTEM linux
)

add_compile_definitions(_FILE_OFFSET_BITS=64 UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0A00)
# libstdc++, libgcc and winpthreads go into each program: one .exe, no DLLs beside it.
add_link_options(-static)
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(ZLIB_USE_STATIC_LIBS TRUE)
# The test programs are listed when ctest starts (under wine, in the network
# namespace of the run), not as they are built.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

enable_language(RC)
set(RZ_WINDOWS_MANIFEST_RC ${CMAKE_CURRENT_LIST_DIR}/windows/utf8.rc)
# rz_windows_manifest(<target>): gives a program the application manifest.
function(rz_windows_manifest target)
  target_sources(${target} PRIVATE ${RZ_WINDOWS_MANIFEST_RC})
  set_property(SOURCE ${RZ_WINDOWS_MANIFEST_RC} APPEND PROPERTY OBJECT_DEPENDS
               ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/windows/utf8.manifest)
endfunction()

# rz_windows_drop_not_ported(<list variable>): removes from a list of absolute
# source paths those named by RZ_WINDOWS_NOT_YET_PORTED, or below a folder named there.
function(rz_windows_drop_not_ported var)
  set(kept)
  foreach(src IN LISTS ${var})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    set(drop FALSE)
    foreach(entry IN LISTS RZ_WINDOWS_NOT_YET_PORTED)
      if(rel STREQUAL entry OR rel MATCHES "^${entry}/")
        set(drop TRUE)
        break()
      endif()
    endforeach()
    if(NOT drop)
      list(APPEND kept ${src})
    endif()
  endforeach()
  set(${var} ${kept} PARENT_SCOPE)
endfunction()
