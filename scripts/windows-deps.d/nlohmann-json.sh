# shellcheck shell=bash disable=SC2034,SC2154
# Recipe sourced by scripts/windows-deps, which reads deb_source and runs build in the unpacked
# source with host, prefix, jobs and cmake_cross set.
# nlohmann-json: header-only; installed with its CMake package files.
deb_source=nlohmann-json3
build() {
  cmake_cross -S . -B build -DJSON_BuildTests=OFF -DJSON_Install=ON
  cmake --install build
}
