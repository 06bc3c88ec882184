# Helpers shared by the subsystem folders.
#
# Each subsystem folder under src/ becomes one static, position-independent
# library whose sources are the folder's *.cpp files. Its dependencies are the
# layers below it: the libraries link without --start-group, and the layer
# check (scripts/check_layers.sh) fails the build when a folder includes a
# header of a library it does not depend on. Adding a source file needs no
# edit here.

# The sanitizer builds compile the subsystems' sources in batches, as the
# test programs' (see ombrix_batch_files below): a batch of a library is one
# translation unit that includes several of its sources, so the headers they
# share are read and their inline code compiled and instrumented once a batch.
# The plain build, which is the product, compiles each source alone. The
# sources below cannot share a unit with the others of their library: their
# file-local names are those of another file's.
if(OMBRIX_SANITIZE OR OMBRIX_TSAN)
  set(ombrix_source_batch_default 8)
else()
  set(ombrix_source_batch_default 1)
endif()
set(OMBRIX_SOURCE_BATCH ${ombrix_source_batch_default} CACHE STRING
  "Library sources a translation unit (1: each file alone)")
set(ombrix_sources_alone
  conversion/NXDataTypeMapDateTime.cpp conversion/NXDataTypeMapHelpers.cpp
  conversion/NXDataTypeMapNumeric.cpp conversion/NXDataTypeMapText.cpp
  conversion/NXDataTypeMapVariant.cpp mysql/provider/MyClassesDecode.cpp
  mysql/provider/MyClassesRecordSet.cpp mysql/provider/MyClassesRecordSetFields.cpp
  mysql/provider/MyMetaData.cpp odbc/api/ODBC_ExportsParams.cpp
  odbc/api/ODBC_SQLText.cpp odbc/api/ODBC_SetPos.cpp
  odbc/conversion/ODBC_ConvNumeric.cpp odbc/conversion/ODBC_WideChar4.cpp
  odbc/mysql/ODBC_MySQLMetaDataTables.cpp provider/NXAccessSQLInfo.cpp
  provider/NXConnectionString.cpp provider/NXParser.cpp
  security/crypto/QbBigIntegerGF2m.cpp security/pki/KelvaneCertificate.cpp
  security/pki/KelvaneECBI.cpp security/pki/KelvaneECCurves.cpp
  security/pki/KelvanePEM.cpp security/pki/KelvanePuTTY.cpp
  security/pki/KelvaneSSH2Keys.cpp security/pki/KelvaneUsers.cpp
  security/pki/QbCMSEnveloped.cpp security/pki/QbCMSSignedData.cpp
  security/ssh/QbSSH2Connection.cpp security/ssh/QbSSH2ConnectionForward.cpp
  security/tls/QbAsyncEvents.cpp security/tls/QbLayersHandshake.cpp
  security/tls/QbLayersProtocol.cpp security/tls/QbLayersSsl3.cpp
  security/tls/QbLayersTls13.cpp security/tls/QbSSLMessages.cpp transport/NXVioTcp.cpp
  transport/NXVioTcpSSL.cpp transport/NXVioTcpServe.cpp)
# Sources compiled with -O2 in any build type: the sanitizer build's
# arithmetic, listed in src/CMakeLists.txt before the subsystems are defined.
set(ombrix_optimised_sources)

# ombrix_subsystem(<target> FOLDERS <dir> [DEPS <target>...] [SYSLIBS <lib>...])
function(ombrix_subsystem target)
  cmake_parse_arguments(ARG "" "" "FOLDERS;DEPS;SYSLIBS" ${ARGN})
  set(sources)
  foreach(dir IN LISTS ARG_FOLDERS)
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  if(NOT sources)
    return()
  endif()
  # The sources with their own options (ombrix_optimised_sources) make
  # batches of their own, which take those options.
  set(own)
  set(rest)
  foreach(source IN LISTS sources)
    if(source IN_LIST ombrix_optimised_sources)
      list(APPEND own ${source})
    else()
      list(APPEND rest ${source})
    endif()
  endforeach()
  ombrix_batch_files(${target} ${CMAKE_SOURCE_DIR}/src ${OMBRIX_SOURCE_BATCH} rest ombrix_sources_alone)
  ombrix_batch_files(${target}_optimised ${CMAKE_SOURCE_DIR}/src ${OMBRIX_SOURCE_BATCH} own ombrix_sources_alone)
  if(own)
    set_source_files_properties(${own} PROPERTIES COMPILE_OPTIONS -O2)
  endif()
  add_library(${target} STATIC ${rest} ${own})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  set(deps)
  foreach(dep IN LISTS ARG_DEPS)
    if(TARGET ${dep})
      target_link_libraries(${target} PUBLIC ${dep})
      list(APPEND deps ${dep})
    endif()
  endforeach()
  # One line of the layer map that scripts/check_layers.sh reads.
  string(JOIN "," folder_text ${ARG_FOLDERS})
  string(JOIN "," dep_text ${deps})
  set_property(GLOBAL APPEND PROPERTY OMBRIX_LAYER_LINES "${target} ${folder_text} ${dep_text}")
  if(ARG_SYSLIBS)
    target_link_libraries(${target} PUBLIC ${ARG_SYSLIBS})
  endif()
  set_property(GLOBAL APPEND PROPERTY OMBRIX_SUBSYSTEMS ${target})
endfunction()

# Which test programs a build defines. The test command builds each test
# folder in the configurations it runs in only: the unit tests that run under
# the sanitizers are not compiled in the plain build, and the thread-sanitizer
# build compiles only the files of the tests it runs.
#   OMBRIX_TEST_FOLDERS: "all", or the folders under tests/ to define
#     ("integration" stands for tests/integration and its odbc folder);
#   OMBRIX_TEST_FOLDERS_EXCLUDED: folders not to define all the same;
#   OMBRIX_TEST_SELECT: folder:regex entries; such a folder's program is built
#     from its files without tests and the files that define a test whose
#     Suite.Name the regex matches.
# The peer fixtures of tests/integration exist in every build.
set(OMBRIX_TEST_FOLDERS "all" CACHE STRING "Test folders to define: all, or a list")
set(OMBRIX_TEST_FOLDERS_EXCLUDED "" CACHE STRING "Test folders not to define")
set(OMBRIX_TEST_SELECT "" CACHE STRING "folder:regex entries: build only the files of matching tests")

# ombrix_test_folder_wanted(<folder> <out>): whether this build defines the
# tests of <folder>.
function(ombrix_test_folder_wanted folder out)
  set(wanted FALSE)
  if(OMBRIX_TEST_FOLDERS STREQUAL "all" OR folder IN_LIST OMBRIX_TEST_FOLDERS)
    set(wanted TRUE)
  endif()
  if(folder IN_LIST OMBRIX_TEST_FOLDERS_EXCLUDED)
    set(wanted FALSE)
  endif()
  set(${out} ${wanted} PARENT_SCOPE)
endfunction()

# ombrix_test_sources(<folder> <sources-var>): narrows the list in
# <sources-var> by the folder's OMBRIX_TEST_SELECT entry, if it has one.
function(ombrix_test_sources folder sources_var)
  set(regex)
  foreach(entry IN LISTS OMBRIX_TEST_SELECT)
    string(FIND "${entry}" ":" colon)
    if(colon GREATER 0)
      string(SUBSTRING "${entry}" 0 ${colon} entry_folder)
      if(entry_folder STREQUAL folder)
        math(EXPR start "${colon} + 1")
        string(SUBSTRING "${entry}" ${start} -1 regex)
      endif()
    endif()
  endforeach()
  if(NOT regex)
    return()
  endif()
  set(kept)
  foreach(source IN LISTS ${sources_var})
    # A file's tests decide whether it is compiled: reconfigure when it changes.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    file(STRINGS ${source} definitions REGEX "^[ \t]*TEST(_F|_P)?[(]")
    set(keep FALSE)
    if(NOT definitions)
      set(keep TRUE)
    endif()
    foreach(line IN LISTS definitions)
      if(line MATCHES "TEST(_F|_P)?[(][ \t]*([A-Za-z0-9_]+)[ \t]*,[ \t]*([A-Za-z0-9_]+)")
        if("${CMAKE_MATCH_2}.${CMAKE_MATCH_3}" MATCHES "${regex}")
          set(keep TRUE)
        endif()
      endif()
    endforeach()
    if(keep)
      list(APPEND kept ${source})
    endif()
  endforeach()
  set(${sources_var} ${kept} PARENT_SCOPE)
endfunction()

# Test programs compile their files in batches: one translation unit includes
# several test files, so the test framework's headers are read and its inline
# code is compiled (and, in the sanitizer builds, instrumented) once a batch
# instead of once a file. The batch files sit in the build folder and include
# the sources by a path relative to it, so a clone in another folder makes the
# same text and the compiler cache serves it. The files below cannot share a
# unit with others: their file-local helpers have the names of other files'
# helpers, or their using-declarations make names of other files ambiguous;
# the fuzz replay tests at the end were added alone so that the files after
# them keep their batches (one more file moves every later file to another
# unit, where KelvanePEMTest's and KelvaneUsersTest's `P` meet).
set(OMBRIX_TEST_BATCH 8 CACHE STRING "Test files a translation unit (1: each file alone)")
set(ombrix_tests_alone
  mysql/client/MySqlNetTest.cpp
  odbc/api/ParamsTest.cpp odbc/api/StatementTest.cpp odbc/api/SystemHeaderValues.cpp odbc/api/TransactionTest.cpp
  odbc/conversion/ConvDateTimeTest.cpp odbc/conversion/ConvIntervalTest.cpp odbc/conversion/ConvNumericTest.cpp
  provider/ConnectionStringTest.cpp
  runtime/MemDataAccessTest.cpp runtime/MemDataBlobTest.cpp runtime/MemDataCompareTest.cpp
  runtime/NXTimeStampTest.cpp runtime/NXTypesTest.cpp
  security/pki/KelvaneCertificateTest.cpp security/pki/KelvaneECBITest.cpp security/pki/KelvaneECTest.cpp
  security/pki/KelvaneKeyImportTest.cpp security/pki/KelvanePuTTYTest.cpp
  security/ssh/SshConnectionTest.cpp security/ssh/SshFlowAndKexTest.cpp security/ssh/SshTransfersTest.cpp
  security/tls/ReceiveBufferTest.cpp security/tls/RecordLayerTest.cpp security/tls/ServerHandshakeTest.cpp
  transport/NXVioTcpTest.cpp transport/NXVioTest.cpp
  conversion/NXDataTypeMapBlobConvertersTest.cpp conversion/NXDataTypeMapDateTimeConvertersTest.cpp
  conversion/NXDataTypeMapDateTimeHelpersTest.cpp conversion/NXDataTypeMapNumericConvertersTest.cpp
  conversion/NXDataTypeMapNumericHelpersTest.cpp conversion/NXDataTypeMapRegistryTest.cpp
  conversion/NXDataTypeMapTextConvertersTest.cpp conversion/NXDataTypeMapVariantConvertersTest.cpp
  integration/MyConnectionTest.cpp integration/MyLiteralRoundTripTest.cpp integration/MyRecordSetTest.cpp
  integration/MyRoutinesMetaDataTest.cpp integration/ODBCEscapesIntegrationTest.cpp integration/SQLGeneratorMariaDbTest.cpp
  integration/odbc/live/LiveFetchTest.cpp integration/odbc/live/LiveSocksTlsTest.cpp integration/odbc/live/ParamSetsTest.cpp
  integration/odbc/live/SetPosTest.cpp integration/odbc/live/SetPosTypesTest.cpp
  security/pki/CMSProcessorFuzzReplayTest.cpp mysql/provider/OutParamsFuzzReplayTest.cpp)

# ombrix_batch_files(<name> <root> <size> <sources-var> <alone-var>):
# replaces the list in <sources-var> by batch files of <size> sources each,
# named <name>_<n>.cpp in the current build folder's batches/ folder; the
# sources whose path relative to <root> is in the list <alone-var> (and any
# that is not a .cpp file) stay as they are. A size of 1 or less keeps the
# list.
function(ombrix_batch_files name root size sources_var alone_var)
  if(size LESS_EQUAL 1)
    return()
  endif()
  set(alone)
  set(grouped)
  foreach(source IN LISTS ${sources_var})
    get_filename_component(ext ${source} LAST_EXT)
    file(RELATIVE_PATH in_root ${root} ${source})
    if(NOT ext STREQUAL ".cpp" OR in_root IN_LIST ${alone_var})
      list(APPEND alone ${source})
    else()
      list(APPEND grouped ${source})
    endif()
  endforeach()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/batches)
  set(result ${alone})
  set(text)
  set(count 0)
  set(index 0)
  list(LENGTH grouped total)
  foreach(source IN LISTS grouped)
    file(RELATIVE_PATH rel ${dir} ${source})
    string(APPEND text "#include \"${rel}\"\n")
    math(EXPR count "${count} + 1")
    math(EXPR total "${total} - 1")
    if(count EQUAL size OR total EQUAL 0)
      set(file ${dir}/${name}_${index}.cpp)
      # Written only when it changes, so a reconfigure does not recompile it.
      file(CONFIGURE OUTPUT ${file} CONTENT "${text}" @ONLY)
      list(APPEND result ${file})
      set(text)
      set(count 0)
      math(EXPR index "${index} + 1")
    endif()
  endforeach()
  set(${sources_var} ${result} PARENT_SCOPE)
endfunction()

# ombrix_test_batches(<target> <sources-var>): replaces the list in
# <sources-var> by the target's batch files (and the files compiled alone).
function(ombrix_test_batches target sources_var)
  ombrix_batch_files(${target} ${CMAKE_SOURCE_DIR}/tests ${OMBRIX_TEST_BATCH} ${sources_var} ombrix_tests_alone)
  set(${sources_var} ${${sources_var}} PARENT_SCOPE)
endfunction()

# How the unit tests are registered with CTest: one test each (the default),
# or one a suite, which runs the suite's tests in one process. The sanitizer
# build registers suites: an instrumented program's start and exit (its
# globals registered, its memory scanned for leaks) cost more than most of
# its tests, and a suite's tests pass or fail together there as well.
if(OMBRIX_SANITIZE)
  set(ombrix_test_by_suite_default ON)
else()
  set(ombrix_test_by_suite_default OFF)
endif()
option(OMBRIX_TEST_BY_SUITE "Register one CTest test a GoogleTest suite" ${ombrix_test_by_suite_default})

# ombrix_test_suites(<target> <label>): registers the suites of test program
# <target>, listed when it is linked (cmake/OmbrixSuites.cmake), as CTest
# tests labelled <label>; before it is built, one test that says so.
function(ombrix_test_suites target label)
  set(suites_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D PROGRAM=$<TARGET_FILE:${target}> -D OUTPUT=${suites_file}
      -D LABEL=${label} -D WORKDIR=${CMAKE_SOURCE_DIR} -P ${CMAKE_SOURCE_DIR}/cmake/OmbrixSuites.cmake
    VERBATIM)
  file(WRITE ${include_file}
    "if(EXISTS [==[${suites_file}]==])\n"
    "  include([==[${suites_file}]==])\n"
    "else()\n"
    "  add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# ombrix_tests(<folder> LABEL <label> DEPS <target>...)
# One GoogleTest executable per tests/<folder>, every test labelled <label>.
# A folder that has its own main.cpp (for module start-up) links gtest
# without gtest_main.
function(ombrix_tests folder)
  cmake_parse_arguments(ARG "" "LABEL" "DEPS" ${ARGN})
  ombrix_test_folder_wanted(${folder} wanted)
  if(NOT wanted)
    return()
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${folder}/*.cpp)
  ombrix_test_sources(${folder} sources)
  if(NOT sources)
    return()
  endif()
  foreach(dep IN LISTS ARG_DEPS)
    if(NOT TARGET ${dep})
      message(STATUS "tests/${folder}: ${dep} not built yet, tests skipped")
      return()
    endif()
  endforeach()
  string(REPLACE "/" "_" name "test_${folder}")
  ombrix_test_batches(${name} sources)
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  # No compile line names the checkout (a compiler cache then serves every
  # clone): the tests find the source tree when they run
  # (tests/common/SourceDir.h).
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest Threads::Threads)
  if(NOT EXISTS ${CMAKE_SOURCE_DIR}/tests/${folder}/main.cpp)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  if(OMBRIX_TEST_BY_SUITE)
    ombrix_test_suites(${name} ${ARG_LABEL})
  else()
    gtest_discover_tests(${name}
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
      PROPERTIES LABELS ${ARG_LABEL}
      DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# ombrix_driver_modules(<target>): a test program that runs the ODBC layer
# starts and stops the modules with the driver library's own routine
# (src/driver/DriverModules.cpp), linked with every library it starts.
function(ombrix_driver_modules target)
  if(NOT TARGET ${target})
    return()
  endif()
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src/driver/DriverModules.cpp)
  foreach(lib IN ITEMS ombrix_odbc_mysql ombrix_odbc_transport ombrix_tls ombrix_pki)
    if(TARGET ${lib})
      target_link_libraries(${target} PRIVATE ${lib})
    endif()
  endforeach()
endfunction()
