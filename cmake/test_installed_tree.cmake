# The installed-tree test (cmake -P): installs the build tree into a fresh
# temporary prefix, configures and builds examples/ against it as a user
# would (find_package(dorvat) through CMAKE_PREFIX_PATH), runs both example
# programs twice against one database file (the second run must find what
# the first saved), and builds the example once more from the pkg-config
# files alone.
#
# Variables: BUILD_DIR, SOURCE_DIR, LIBDIR (the library directory under the
# prefix), CXX (the compiler), BUILD_TYPE, SANITIZE (the sanitizers of the
# build, or empty), PKG_CONFIG (or empty).

foreach(v BUILD_DIR SOURCE_DIR LIBDIR CXX)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "${v} is not set")
  endif()
endforeach()

if(DEFINED ENV{TMPDIR} AND IS_DIRECTORY "$ENV{TMPDIR}")
  set(tmp_root "$ENV{TMPDIR}")
else()
  set(tmp_root /tmp)
endif()
string(RANDOM LENGTH 12 suffix)
set(work "${tmp_root}/dorvat-installed-${suffix}")
set(prefix "${work}/prefix")
file(MAKE_DIRECTORY "${work}")

# Every step is bounded: a hung step fails the test instead of holding CI.
set(step_timeout 120)

macro(fail text)
  file(REMOVE_RECURSE "${work}")
  message(FATAL_ERROR "${text}")
endmacro()

# Runs a command; fails the test with its output when it does not answer 0.
# The output is left in step_output.
function(step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
                  TIMEOUT ${step_timeout})
  if(NOT rc EQUAL 0)
    fail("${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

step("installing" ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")

# Each library is installed under its SONAME with the development link.
set(libdir "${prefix}/${LIBDIR}")
foreach(lib dorvat dorvat_v9 platform)
  foreach(f lib${lib}.so lib${lib}.so.0)
    if(NOT EXISTS "${libdir}/${f}")
      fail("${libdir}/${f} is not installed")
    endif()
  endforeach()
endforeach()
foreach(f include/ae/datasettype_itk.h include/platform/persistence.h
          ${LIBDIR}/cmake/dorvat/dorvatConfig.cmake
          ${LIBDIR}/pkgconfig/dorvat.pc)
  if(NOT EXISTS "${prefix}/${f}")
    fail("${prefix}/${f} is not installed")
  endif()
endforeach()
if(EXISTS "${libdir}/libplatform_testing.so")
  fail("the test controls (libplatform_testing) must not be installed")
endif()

# A sanitized build's libraries need the sanitizer runtime in the program too.
set(flags "")
if(SANITIZE)
  set(flags "-fsanitize=${SANITIZE} -fno-omit-frame-pointer")
endif()
set(examples_build "${work}/examples")
step("configuring examples/ against the installed tree"
     ${CMAKE_COMMAND} -S "${SOURCE_DIR}/examples" -B "${examples_build}"
     "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_CXX_COMPILER=${CXX}" "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}"
     "-DCMAKE_CXX_FLAGS=${flags}" "-DCMAKE_EXE_LINKER_FLAGS=${flags}")
step("building examples/" ${CMAKE_COMMAND} --build "${examples_build}" -j 2)

foreach(program start_library start_library_v9)
  set(exe "${examples_build}/${program}")
  # The program must load the installed libraries, not those of the build tree.
  find_program(LDD ldd)
  if(LDD)
    step("${program}: ldd" ${LDD} "${exe}")
    if(NOT step_output MATCHES "${libdir}/libplatform\\.so\\.0")
      fail("${program} does not load the installed libplatform:\n${step_output}")
    endif()
  endif()
  set(db "${work}/${program}.sqlite")
  step("${program}: first run" "${exe}" "${db}")
  if(NOT step_output MATCHES "created tool TextEditor and dataset type PlainText")
    fail("${program}: first run did not create the catalogue:\n${step_output}")
  endif()
  step("${program}: second run" "${exe}" "${db}")
  # The first run's open-and-take-back step added a tool and the type MISC.
  string(CONCAT listing "found saved tool TextEditor and dataset type PlainText\n"
         "tools \\(2\\):\n  TextEditor: runs vi, version 1.0\n"
         "  LineAppender: runs dorvat-append, version 1.0\n"
         "dataset types \\(2\\):\n  PlainText: plain text files; default tool TextEditor\n"
         "    reference Text: \\*\\.txt TEXT\n")
  if(NOT step_output MATCHES "${listing}")
    fail("${program}: the second run did not find what the first saved:\n${step_output}")
  endif()
  # The second run finds the first run's chain and adds to it: four saves
  # (the last holding "save 9"), then the edit taken back as the tenth.
  if(NOT step_output MATCHES "chain of notes as found \\(keep limit 2, highest revision 5\\)")
    fail("${program}: the second run did not find the first run's chain:\n${step_output}")
  endif()
  if(NOT step_output MATCHES "taken back as version 10 of notes:\nsave 9 of notes\na line added by the tool\n")
    fail("${program}: the second run did not take its edit back:\n${step_output}")
  endif()
endforeach()

# The pkg-config files alone are enough to build and run the example.
if(PKG_CONFIG)
  set(ENV{PKG_CONFIG_PATH} "${libdir}/pkgconfig")
  step("pkg-config" "${PKG_CONFIG}" --cflags --libs dorvat)
  separate_arguments(pc_flags UNIX_COMMAND "${step_output}")
  separate_arguments(san_flags UNIX_COMMAND "${flags}")
  set(exe "${work}/start_library_pc")
  step("building with pkg-config flags" "${CXX}" -std=c++17 ${san_flags} "${SOURCE_DIR}/examples/start_library.cpp"
       -o "${exe}" ${pc_flags} "-Wl,-rpath,${libdir}")
  step("start_library built with pkg-config" "${exe}" "${work}/pc.sqlite")
  if(NOT step_output MATCHES "created tool TextEditor and dataset type PlainText")
    fail("the example built with pkg-config did not run:\n${step_output}")
  endif()
endif()

file(REMOVE_RECURSE "${work}")
message(STATUS "installed tree at ${prefix}: examples built and run")
