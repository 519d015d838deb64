# Nothing to build: bench_long_parameters.py runs inside the sandbox on the installed program:
#   testbed/sandbox --moxsim -- sh -c 'cmake --install <build> --prefix /opt/vob >/dev/null &&
#     /usr/bin/python3 bench/bench_long_parameters.py /opt/vob/bin/vob [MiB] [runs]'
