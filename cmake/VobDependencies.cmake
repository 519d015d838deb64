# Every dependency comes from a Debian package.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Qt5 5.15 REQUIRED COMPONENTS Core)
find_package(SQLite3 REQUIRED)
find_package(ZLIB REQUIRED)
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)

# Debian's mbed TLS 2.28 ships no pkg-config or CMake files.
find_path(MBEDTLS_INCLUDE_DIR mbedtls/version.h REQUIRED)
find_library(MBEDTLS_LIB mbedtls REQUIRED)
find_library(MBEDX509_LIB mbedx509 REQUIRED)
find_library(MBEDCRYPTO_LIB mbedcrypto REQUIRED)
add_library(vob_mbedtls INTERFACE)
target_include_directories(vob_mbedtls INTERFACE ${MBEDTLS_INCLUDE_DIR})
target_link_libraries(vob_mbedtls INTERFACE ${MBEDTLS_LIB} ${MBEDX509_LIB} ${MBEDCRYPTO_LIB})

if(VOB_TESTS)
  find_package(GTest REQUIRED)
endif()
if(VOB_BENCH)
  find_package(benchmark REQUIRED)
endif()
