# shellcheck shell=bash disable=SC2034,SC2154
# Recipe sourced by scripts/windows-deps, which reads deb_source and runs build in the unpacked
# source with host, prefix, jobs and cmake_cross set.
# simdjson: the chat feed's frame decoding.
deb_source=simdjson
build() {
  cmake_cross -S . -B build -DSIMDJSON_DEVELOPER_MODE=OFF -DSIMDJSON_ENABLE_THREADS=ON
  cmake --build build -j"$jobs"
  cmake --install build
}
