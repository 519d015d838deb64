# Run inside the sandbox on the installed program:
#   testbed/sandbox --moxsim -- sh -c 'cmake --install <build> --prefix /opt/vob >/dev/null &&
#     <build>/bench/bench_help /opt/vob/bin/vob [runs]'
add_executable(bench_help ${CMAKE_CURRENT_LIST_DIR}/bench_help.cpp)
