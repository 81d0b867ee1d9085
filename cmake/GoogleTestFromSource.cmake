# GoogleTest and GoogleMock compiled inside this build, with its compiler and standard library,
# from the sources of Debian's googletest package. Gives the same targets as find_package.
set(VELMORA_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest's source tree")
if(NOT EXISTS ${VELMORA_GTEST_SOURCE_DIR}/CMakeLists.txt)
    message(STATUS "No GoogleTest sources in ${VELMORA_GTEST_SOURCE_DIR}: the tests are not built "
                   "(scripts/install-deps)")
    return()
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
# SYSTEM: our warnings stay on our code, not on GoogleTest's headers.
add_subdirectory(${VELMORA_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
# GoogleTest's own CMake files name them GTest::gtest, GTest::gmock and so on.
set(GTest_FOUND TRUE)
