# Run inside the private root (it imports keys into rpm's database and writes /opt/vob):
#   testbed/sandbox -- <build>/bench/bench_verify_components [packages] [MiB each]
add_executable(bench_verify_components ${CMAKE_CURRENT_LIST_DIR}/bench_verify_components.cpp)
target_link_libraries(bench_verify_components PRIVATE vobcore)
target_compile_definitions(bench_verify_components PRIVATE VOB_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
